#pragma once
// Device ids for tests: recognisable, distinct and fixed.
#include <cstdint>

#include "identity/device_id.hpp"

namespace vhb::testing {

// The id whose 16 bytes all hold `fill`.
inline identity::DeviceId filled_device_id(std::uint8_t fill) {
  identity::DeviceId id;
  id.bytes.fill(fill);
  return id;
}

}  // namespace vhb::testing

namespace vhb::testing {

// A device id whose first byte is `n`, the rest zero: distinct ids for tables.
inline identity::DeviceId numbered_device_id(std::uint8_t n) {
  identity::DeviceId id{};
  id.bytes[0] = n;
  return id;
}

}  // namespace vhb::testing
