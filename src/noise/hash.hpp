#pragma once
// BLAKE2s-256 and the two constructions Noise builds on it: HMAC and the
// Noise HKDF (two or three outputs from a chaining key).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "noise/error.hpp"

namespace vhb::noise {

// HASHLEN and BLOCKLEN of BLAKE2s.
inline constexpr std::size_t kHashLength = 32;
inline constexpr std::size_t kHashBlockLength = 64;

using HashOutput = std::span<std::uint8_t, kHashLength>;

// BLAKE2s-256 of the concatenation of `parts`.
NoiseResult<void> blake2s(std::initializer_list<std::span<const std::uint8_t>> parts, HashOutput out);

// HMAC-BLAKE2s of the concatenation of `parts`; `key` is at most one block long.
NoiseResult<void> hmac_blake2s(std::span<const std::uint8_t> key,
                               std::initializer_list<std::span<const std::uint8_t>> parts, HashOutput out);

// HKDF(chaining_key, input_key_material, 2).
NoiseResult<void> hkdf(std::span<const std::uint8_t, kHashLength> chaining_key,
                       std::span<const std::uint8_t> input_key_material, HashOutput out1, HashOutput out2);

// HKDF(chaining_key, input_key_material, 3).
NoiseResult<void> hkdf(std::span<const std::uint8_t, kHashLength> chaining_key,
                       std::span<const std::uint8_t> input_key_material, HashOutput out1, HashOutput out2,
                       HashOutput out3);

}  // namespace vhb::noise
