#pragma once
// What node operations give the local API: the transport list, the devices
// that discovery sees, and a browser share link just created.
#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "identity/device_id.hpp"
#include "transport/transport_kind.hpp"

namespace vhb::node {

// One item of the transport status list.
struct TransportStatus {
  transport::TransportKind kind = transport::TransportKind::Quic;
  bool implemented = false;
  bool operator==(const TransportStatus&) const = default;
};

constexpr auto codec_record(codec::tag<TransportStatus>) {
  return codec::record<TransportStatus>("TransportStatus", codec::field("kind", &TransportStatus::kind),
                                        codec::field("implemented", &TransportStatus::implemented));
}

// One item of the discovered-devices reply.
struct DiscoveredDevice {
  identity::DeviceId device_id;
  std::string name;
  std::string source;                  // "Mdns" or "Beacon"
  std::vector<std::string> endpoints;  // each in its one-line text form
  bool trusted = false;
  bool operator==(const DiscoveredDevice&) const = default;
};

constexpr auto codec_record(codec::tag<DiscoveredDevice>) {
  using D = DiscoveredDevice;
  return codec::record<D>("DiscoveredDevice", codec::field("device_id", &D::device_id), codec::field("name", &D::name),
                          codec::field("source", &D::source), codec::field("endpoints", &D::endpoints),
                          codec::field("trusted", &D::trusted));
}

// A browser share link of a local file.
struct ShareLink {
  std::string id;                // what cancel_share_link takes
  std::string url;               // the link to hand to the browser
  std::uint64_t expires_at = 0;  // Unix seconds
  bool operator==(const ShareLink&) const = default;
};

constexpr auto codec_record(codec::tag<ShareLink>) {
  return codec::record<ShareLink>("ShareLink", codec::field("id", &ShareLink::id), codec::field("url", &ShareLink::url),
                                  codec::field("expires_at", &ShareLink::expires_at));
}

}  // namespace vhb::node
