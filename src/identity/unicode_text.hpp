#pragma once
// The few Unicode rules that device names and device selectors need:
// characters of a UTF-8 text, the White_Space property, lower-casing.
#include <string>
#include <string_view>
#include <vector>

namespace vhb::identity {

// The code points of `text`; an invalid byte sequence becomes U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(const std::vector<char32_t>& cps);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);
// `text` without White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);

// The Unicode lower-case form (the C library's case tables, plus the one
// unconditional special mapping of U+0130 to "i" and U+0307).
std::string to_lowercase(std::string_view text);

}  // namespace vhb::identity
