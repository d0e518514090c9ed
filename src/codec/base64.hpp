#pragma once
// Base64 text for bytes: the standard alphabet with "=" padding, and the
// URL-safe alphabet without padding (keys, secrets and links).
//
// Both decoders are strict, so every byte string has exactly one text that
// decodes to it: a symbol outside the alphabet, padding where it does not
// belong (any padding at all in the URL-safe form), a last group of one
// symbol, and leftover bits that are not zero are all refused. Their texts:
//   "Invalid symbol <byte>, offset <i>."       a byte that is not a symbol here,
//                                               or a "=" that cannot be padding
//   "Invalid input length: <n>"                 n symbols, n = 1 mod 4
//   "Invalid last symbol <byte>, offset <i>."   the last symbol leaves bits set
//   "Invalid padding"                            padding missing (standard) or
//                                               present (URL-safe) at the end
// Bytes and offsets are in decimal, offsets count bytes from 0. The first fault
// in reading order is the one reported; the length, padding and last-symbol
// checks follow once every byte is known to be a symbol or proper padding.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/error.hpp"

namespace vhb::codec {

// Standard alphabet ("+", "/"), padded with "=" to a multiple of four characters.
std::string base64_encode(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// URL-safe alphabet ("-", "_"), no padding: n bytes give 4 * (n / 3) characters,
// plus 2 or 3 for a remainder of 1 or 2.
std::string base64url_encode_nopad(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> base64url_decode_nopad(std::string_view text);

}  // namespace vhb::codec
