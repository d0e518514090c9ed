#pragma once
// An endpoint: which transport (the kind) and where (the address). Any kind
// may be paired with any address; the transports decide what they serve.
//
// Record forms: {"kind": "quic", "address": {<PeerAddress>}} in this order;
// JSON also reads [kind, address], CBOR takes the map only.
#include <cstdint>
#include <span>
#include <string>

#include "codec/codec.hpp"
#include "error/shape.hpp"
#include "transport/peer_address.hpp"
#include "transport/transport_kind.hpp"

namespace vhb::transport {

struct PeerEndpoint {
  TransportKind kind = TransportKind::Quic;
  PeerAddress address;

  // Same kind and equal addresses.
  bool operator==(const PeerEndpoint&) const = default;
};

constexpr auto codec_record(codec::tag<PeerEndpoint>) {
  return codec::record<PeerEndpoint>(
      "PeerEndpoint", codec::RecordOptions{.positional = true, .positional_json_only = true},
      codec::field("kind", &PeerEndpoint::kind), codec::field("address", &PeerEndpoint::address));
}

// The one-line text form: socket "<kind>://<addr>", memory "memory://<name>",
// rendezvous "<kind>://<server>/<room>", usb "usb://<path>", relay
// "relay+<url>" (the token is never written).
std::string to_string(const PeerEndpoint& endpoint);

// Where a device listens for WebRTC offers: a web_rtc endpoint at the
// rendezvous base URL whose room is the device's X25519 public key in
// lower-case hex.
PeerEndpoint rendezvous_endpoint(const std::string& server, std::span<const std::uint8_t, 32> public_key);

}  // namespace vhb::transport

template <>
struct fmt::formatter<vhb::transport::PeerEndpoint> : vhb::error::TextFormatter<vhb::transport::to_string> {};
