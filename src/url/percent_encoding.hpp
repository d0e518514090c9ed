#pragma once
// The percent-encode sets of URLs and percent-decoding, over UTF-8 bytes.
#include <string>
#include <string_view>

namespace vhb::url {

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_encode_set(unsigned char c, EncodeSet set);
// Appends `c`, percent-encoded when it is in `set`.
void append_encoded(std::string& out, unsigned char c, EncodeSet set);
std::string percent_encode(std::string_view in, EncodeSet set);
// The value of a hex digit, or -1.
int hex_digit(char c);
// "%" and two hex digits become their byte; any other "%" stays as it is.
std::string percent_decode(std::string_view in);

}  // namespace vhb::url
