#pragma once
// Hex text to bytes and back, for test vectors and what peers report.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vhb::testing {

// Reads pairs of hex digits of either case; spaces between them are skipped.
// Throws std::invalid_argument on any other character or an odd digit count.
inline std::vector<std::uint8_t> from_hex(std::string_view text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument(std::string("not a hex digit: ") + c);
  };
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  int high = -1;
  for (const char c : text) {
    if (c == ' ') continue;
    if (high < 0) {
      high = nibble(c);
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + nibble(c)));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return bytes;
}

namespace detail {
inline std::string hex_with(std::span<const std::uint8_t> bytes, const char* digits) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0x0f]);
  }
  return text;
}
}  // namespace detail

inline std::string to_hex(std::span<const std::uint8_t> bytes) { return detail::hex_with(bytes, "0123456789abcdef"); }
inline std::string to_upper_hex(std::span<const std::uint8_t> bytes) {
  return detail::hex_with(bytes, "0123456789ABCDEF");
}

// The bytes of a text, for building payloads in tests.
inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace vhb::testing
