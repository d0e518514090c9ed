#pragma once
// ChaCha20-Poly1305 (RFC 8439) with a nonce the caller chooses, on OpenSSL.
// The Noise cipher state builds its own nonces from a counter; this is for
// messages that carry a fresh random nonce beside them.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vhb::crypto {

inline constexpr std::size_t aead_key_size = 32;
inline constexpr std::size_t aead_nonce_size = 12;
inline constexpr std::size_t aead_tag_size = 16;

using AeadKey = std::array<std::uint8_t, aead_key_size>;
using AeadNonce = std::array<std::uint8_t, aead_nonce_size>;

// Ciphertext followed by the 16-byte tag.
std::vector<std::uint8_t> chacha20poly1305_seal(std::span<const std::uint8_t, aead_key_size> key,
                                                std::span<const std::uint8_t, aead_nonce_size> nonce,
                                                std::span<const std::uint8_t> associated_data,
                                                std::span<const std::uint8_t> plaintext);

// None when the input is shorter than a tag or the tag does not verify.
std::optional<std::vector<std::uint8_t>> chacha20poly1305_open(std::span<const std::uint8_t, aead_key_size> key,
                                                               std::span<const std::uint8_t, aead_nonce_size> nonce,
                                                               std::span<const std::uint8_t> associated_data,
                                                               std::span<const std::uint8_t> sealed);

}  // namespace vhb::crypto
