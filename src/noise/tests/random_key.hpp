#pragma once
// A fresh random 32-byte key (a static key or a pre-shared key) for tests.
#include <cstdint>
#include <vector>

#include "crypto/random.hpp"

namespace vhb::noise::test {

inline std::vector<std::uint8_t> random_key() {
  std::vector<std::uint8_t> key(32);
  crypto::random_bytes(key);
  return key;
}

}  // namespace vhb::noise::test
