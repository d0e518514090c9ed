#pragma once
// Where a device is, as its location provider reports it.
#include <cstdint>

namespace vhb::feature {

struct Location {
  double lat = 0.0;  // degrees
  double lon = 0.0;  // degrees
  float accuracy_m = 0.0F;
  std::uint64_t at = 0;  // time of the fix, as the provider gives it
  bool operator==(const Location&) const = default;
};

}  // namespace vhb::feature
