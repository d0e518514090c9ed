#pragma once
// The text helpers of the whole code base: UTF-8 checks, decoding and
// lossy conversion, counting characters and cutting at a character boundary,
// the diagnostic quoting of error displays, and the few Unicode rules that
// device names, selectors and policy patterns need (White_Space, lower-casing).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vhb::codec {

bool is_valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view s);
// `s` as UTF-8 that a C string can carry (a D-Bus string must be both): every
// byte that is no part of a valid character, and every NUL, becomes U+FFFD.
// Unlike utf8_lossy, a cut sequence gives one U+FFFD for each of its bytes.
std::string utf8_lossy_c_string(std::string_view s);
inline std::string_view as_text(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Bytes as people read them, in any language: "1023 B", "1.0 KB",
// "1024.0 KB", "3.0 MB", up to TB, in steps of 1,024.
std::string format_size(std::uint64_t bytes);

// Two lower-case hexadecimal digits per byte, in byte order.
std::string lower_hex(std::span<const std::uint8_t> bytes);
// The value of one hexadecimal digit of either case; -1 for any other character.
int hex_digit_value(char c);

// The text between double quotes with the diagnostic escapes: \" and \\, \0 \n
// \r \t, and \u{hex} for other control and non-printable characters.
std::string debug_quoted(std::string_view s);

// The longest prefix of `s` of at most `max_bytes` that ends on a UTF-8 boundary.
std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes);

// Characters counted by their first bytes: every byte but a continuation
// byte (10xxxxxx) begins one. Valid text is counted and cut between its code
// points; in other bytes a stray continuation byte goes with the character
// before it.
std::size_t utf8_char_count(std::string_view s);
// The first `max_chars` characters of `s`, counted so.
std::string_view utf8_first_chars(std::string_view s, std::size_t max_chars);

// A code point read by the shape of its bytes alone: a lead byte and its
// continuation bytes, whatever value they hold (overlong forms, surrogates
// and values past U+10FFFF included). A byte that begins no such sequence
// is U+FFFD, one byte long.
struct Utf8Char {
  char32_t cp;
  std::size_t size;
};
Utf8Char utf8_char_by_shape(std::string_view s, std::size_t i);

// The code points of `text`; an invalid byte sequence becomes U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(const std::vector<char32_t>& cps);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);
// `text` without White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);

// `text` without C0 and C1 control characters (a line feed kept when
// `keep_line_feed`), cut to at most `max_chars` code points.
std::string without_controls(std::string_view text, std::size_t max_chars, bool keep_line_feed);

// `text` without the explicit direction controls (embeddings and overrides
// U+202A to U+202E, isolates U+2066 to U+2069): in text from another device
// they make a name read backwards ("report" U+202E "fdp.exe" shows as
// "reportexe.pdf"). The plain marks U+200E, U+200F and U+061C stay.
std::string without_direction_controls(std::string_view text);

// Equal when ASCII letters are compared without their case; every other
// byte must match exactly.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

// The Unicode lower-case form (the C library's case tables, plus the one
// unconditional special mapping of U+0130 to "i" and U+0307).
std::string to_lowercase(std::string_view text);

}  // namespace vhb::codec
