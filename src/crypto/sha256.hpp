#pragma once
// SHA-256 and HMAC-SHA-256 (RFC 2104), on OpenSSL.
#include <array>
#include <cstdint>
#include <span>

namespace vhb::crypto {

inline constexpr std::size_t sha256_size = 32;
using Sha256Digest = std::array<std::uint8_t, sha256_size>;

Sha256Digest sha256(std::span<const std::uint8_t> data) noexcept;
// Any key length; keys longer than the 64-byte block are hashed first, as RFC 2104 says.
Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) noexcept;

}  // namespace vhb::crypto
