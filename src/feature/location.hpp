#pragma once
// Where a device is, as its location provider reports it, and a device's
// answer to a find request. In the local API a position is a `LocationFix`.
#include <cstdint>
#include <optional>
#include <string>

#include "codec/codec.hpp"

namespace vhb::feature {

struct Location {
  double lat = 0.0;  // degrees
  double lon = 0.0;  // degrees
  float accuracy_m = 0.0F;
  std::uint64_t at = 0;  // time of the fix, as the provider gives it
  bool operator==(const Location&) const = default;
};

using LocationFix = Location;

constexpr auto codec_record(codec::tag<Location>) {
  return codec::record<Location>("LocationFix", codec::field("lat", &Location::lat),
                                 codec::field("lon", &Location::lon), codec::field("accuracy_m", &Location::accuracy_m),
                                 codec::field("at", &Location::at));
}

// A device's answer to a find request.
struct DeviceLocation {
  bool rang = false;
  std::optional<Location> location{};
  std::optional<std::string> note{};
  bool operator==(const DeviceLocation&) const = default;
};

constexpr auto codec_record(codec::tag<DeviceLocation>) {
  return codec::record<DeviceLocation>("DeviceLocation", codec::field("rang", &DeviceLocation::rang),
                                       codec::field("location", &DeviceLocation::location),
                                       codec::field("note", &DeviceLocation::note));
}

}  // namespace vhb::feature
