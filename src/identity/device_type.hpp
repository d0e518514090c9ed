#pragma once
// The kind of a device, and the operating system it runs. Both travel by
// their exact lower-case names; the numbers only order them.
#include <cstdint>

#include "codec/codec.hpp"

namespace vhb::identity {

enum class DeviceType : std::uint8_t { Desktop, Laptop, Phone, Tablet, Unknown };

constexpr auto codec_enum(codec::tag<DeviceType>) {
  using D = DeviceType;
  return codec::enumeration<D>(
      "DeviceType", codec::variant(D::Desktop, "desktop", "Desktop"), codec::variant(D::Laptop, "laptop", "Laptop"),
      codec::variant(D::Phone, "phone", "Phone"), codec::variant(D::Tablet, "tablet", "Tablet"),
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

// The operating system this build runs on: what a new identity records and
// what a stored one is brought to at start-up.
#if defined(_WIN32)
inline constexpr Platform kThisPlatform = Platform::Windows;
#elif defined(__ANDROID__)
inline constexpr Platform kThisPlatform = Platform::Android;
#elif defined(__linux__)
inline constexpr Platform kThisPlatform = Platform::Linux;
#else
inline constexpr Platform kThisPlatform = Platform::Other;
#endif

}  // namespace vhb::identity
