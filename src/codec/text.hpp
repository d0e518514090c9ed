#pragma once
// Small text helpers shared by the codecs and by error displays.
#include <span>
#include <string>
#include <string_view>

namespace vhb::codec {

bool is_valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view s);
inline std::string_view as_text(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The text between double quotes with the diagnostic escapes: \" and \\, \0 \n
// \r \t, and \u{hex} for other control and non-printable characters.
std::string debug_quoted(std::string_view s);

// The longest prefix of `s` of at most `max_bytes` that ends on a UTF-8 boundary.
std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes);

}  // namespace vhb::codec
