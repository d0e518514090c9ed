/*
 * Converts between bytes and hex text; malformed hex throws std::invalid_argument, so a test stops
 * instead of going on with wrong bytes.
 */
#pragma once
// Hex text to bytes and back, for test vectors and the peer's reports.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vhb::noise::testing {

inline std::vector<std::uint8_t> from_hex(std::string_view text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hex digit");
  };
  // Checked first because the loop below reads digits in pairs; empty text passes and gives an
  // empty vector.
  if (text.size() % 2 != 0) {
    throw std::invalid_argument("odd number of hex digits");
  }
  std::vector<std::uint8_t> bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // "2f" gives 2 * 16 + 15 = 47; the largest pair, "ff", gives 255, which still fits the byte.
    bytes[i] = static_cast<std::uint8_t>(nibble(text[2 * i]) * 16 + nibble(text[2 * i + 1]));
  }
  return bytes;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0x0f]);
  }
  return text;
}

// Takes the characters as they are, without hex decoding: "ab" gives 0x61, 0x62.
inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace vhb::noise::testing
