#pragma once
// The kind of a device, and the operating system it runs. Both travel by
// their exact lower-case names; the numbers only order them.
#include <cstdint>

#include "codec/codec.hpp"

namespace vhb::identity {

enum class DeviceType : std::uint8_t { Desktop, Laptop, Phone, Tablet, Unknown };

constexpr auto codec_enum(codec::tag<DeviceType>) {
  using D = DeviceType;
  return codec::enumeration<D>("DeviceType", codec::variant(D::Desktop, "desktop", "Desktop"),
                               codec::variant(D::Laptop, "laptop", "Laptop"), codec::variant(D::Phone, "phone", "Phone"),
                               codec::variant(D::Tablet, "tablet", "Tablet"),
                               codec::variant(D::Unknown, "unknown", "Unknown"));
}

enum class Platform : std::uint8_t { Windows, Android, Linux, MacOs, Ios, Other };

constexpr auto codec_enum(codec::tag<Platform>) {
  using P = Platform;
  return codec::enumeration<P>("Platform", codec::variant(P::Windows, "windows", "Windows"),
                               codec::variant(P::Android, "android", "Android"),
                               codec::variant(P::Linux, "linux", "Linux"), codec::variant(P::MacOs, "macos", "MacOs"),
                               codec::variant(P::Ios, "ios", "Ios"), codec::variant(P::Other, "other", "Other"));
}

// What a new identity of this build records as its platform.
inline constexpr Platform kThisPlatform = Platform::Linux;

}  // namespace vhb::identity
