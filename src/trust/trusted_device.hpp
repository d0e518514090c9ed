#pragma once
// What this device keeps of one paired device.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "identity/device_info.hpp"
#include "transport/peer_endpoint.hpp"
#include "trust/grant.hpp"

namespace vhb::trust {

// The most endpoints a list built by the store holds.
inline constexpr std::size_t kMaxEndpoints = 8;

struct TrustedDevice {
  identity::DeviceInfo info;               // as the peer announced it
  std::string display_name;                // the name this device shows for the peer
  std::uint64_t paired_at = 0;             // Unix seconds of the first pairing
  std::optional<std::uint64_t> last_seen;  // Unix seconds
  Grants grants;
  bool blocked = false;
  std::vector<transport::PeerEndpoint> endpoints;  // most recently successful first

  // All seven fields equal.
  bool operator==(const TrustedDevice&) const = default;
};

// A missing "last_seen" is none and missing "endpoints" an empty list; the
// positional form lists the seven fields in this order and may end after "blocked".
constexpr auto codec_record(codec::tag<TrustedDevice>) {
  return codec::record<TrustedDevice>(
      "TrustedDevice", codec::RecordOptions{.positional = true}, codec::field("info", &TrustedDevice::info),
      codec::field("display_name", &TrustedDevice::display_name), codec::field("paired_at", &TrustedDevice::paired_at),
      codec::field("last_seen", &TrustedDevice::last_seen), codec::field("grants", &TrustedDevice::grants),
      codec::field("blocked", &TrustedDevice::blocked),
      codec::field("endpoints", &TrustedDevice::endpoints, {.default_if_missing = true}));
}

// The store's devices, keyed (and so ordered) by their ids' bytes.
using DeviceMap = std::map<identity::DeviceId, TrustedDevice>;

}  // namespace vhb::trust
