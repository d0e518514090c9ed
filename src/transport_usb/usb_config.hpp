#pragma once
// The USB settings: handed to make_usb_transport and kept in the provider.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace vhb::transport_usb {

// The phone app's listening port, reached through "adb forward".
inline constexpr std::uint16_t kDefaultForwardPort = 47822;
// The phone-side port of links the phone starts, through "adb reverse".
inline constexpr std::uint16_t kDefaultReversePort = 47823;

struct UsbConfig {
  // The adb executable; none: locate_adb looks for it.
  std::optional<std::filesystem::path> adb_path{};
  // None: no reverse rules, so no links started by the phone.
  std::optional<std::uint16_t> reverse_port = kDefaultReversePort;
  std::uint16_t forward_port = kDefaultForwardPort;
  // Follow attached devices from the provider's creation on.
  bool watch_devices = true;
  // Read only by the node: connect on our own to trusted phones reported ready.
  bool auto_connect = true;
  bool operator==(const UsbConfig&) const = default;
};

}  // namespace vhb::transport_usb
