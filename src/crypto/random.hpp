#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vhb::crypto {

// Fills `out` from the operating system's cryptographic generator. A system
// that cannot supply randomness cannot run safely, so failure aborts.
void random_bytes(std::span<std::uint8_t> out) noexcept;

template <std::size_t N>
std::array<std::uint8_t, N> random_array() noexcept {
  std::array<std::uint8_t, N> bytes;
  random_bytes(bytes);
  return bytes;
}

std::uint64_t random_u64() noexcept;

// Uniform in [0, 1), with 53 random bits.
double random_unit() noexcept;

}  // namespace vhb::crypto
