/*
 * Builds the one-line text of an endpoint by visiting its address variant, and the WebRTC endpoint
 * under which a device's public key serves as the room.
 */
#include "transport/peer_endpoint.hpp"

#include "codec/text.hpp"

namespace vhb::transport {

std::string to_string(const PeerEndpoint& endpoint) {
  const std::string kind(display_name(endpoint.kind));
  return std::visit(
      [&](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, PeerAddress::Socket>) {
          return kind + "://" + a.addr.to_string();
        } else if constexpr (std::is_same_v<A, PeerAddress::Memory>) {
          // Memory, USB and relay texts have fixed prefixes, so endpoints differing just in kind
          // read the same.
          return "memory://" + a.name;
        } else if constexpr (std::is_same_v<A, PeerAddress::Rendezvous>) {
          return kind + "://" + a.server + "/" + a.room;
        } else if constexpr (std::is_same_v<A, PeerAddress::Usb>) {
          return "usb://" + a.path;
        } else {
          return "relay+" + a.url;
        }
      },
      endpoint.address.value());
}

PeerEndpoint rendezvous_endpoint(const std::string& server, std::span<const std::uint8_t, 32> public_key) {
  // Two digits per byte make the room 64 characters long.
  return {TransportKind::WebRtc, PeerAddress::rendezvous(server, codec::lower_hex(public_key))};
}

}  // namespace vhb::transport
