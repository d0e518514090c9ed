#pragma once
// Ed25519 (RFC 8032) for team policy signatures. OpenSSL verifies; it loads
// any 32 bytes as a public key, so whether a key is a curve point is checked
// here by decompressing it.
#include <cstdint>
#include <span>

namespace vhb::policy {

inline constexpr std::size_t kEd25519KeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// Whether the bytes are the compressed encoding of a point of the curve
// (y below the field prime, x^2 = (y^2 - 1) / (d y^2 + 1) a square, and no
// sign bit on x = 0).
bool is_ed25519_point(std::span<const std::uint8_t, kEd25519KeySize> key);

// Standard verification; a signature whose S is not below the group order fails.
bool verify_ed25519(std::span<const std::uint8_t, kEd25519KeySize> key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, kEd25519SignatureSize> signature);

}  // namespace vhb::policy
