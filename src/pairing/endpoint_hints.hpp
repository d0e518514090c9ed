#pragma once
// The endpoint lists that pairing carries: the hints of an offer or code
// entry, the endpoints each side announces in its confirmation, and what each
// side stores with the newly trusted device.
#include <cstddef>
#include <span>
#include <vector>

#include "codec/codec.hpp"
#include "transport/peer_endpoint.hpp"

namespace vhb::pairing {

// Hints kept in an offer; announced endpoints a responder takes over.
inline constexpr std::size_t kMaxHints = 8;

// The hints stored in an offer: every endpoint that is not a socket address,
// and the socket endpoints at the IP address of the first socket endpoint;
// order kept, at most eight.
std::vector<transport::PeerEndpoint> trim_hints(std::vector<transport::PeerEndpoint> hints);

// What the responder stores for a new peer: each announced socket endpoint
// moved to the IP address the connection came from (its port and kind kept),
// then the first eight announced endpoints, without duplicates.
std::vector<transport::PeerEndpoint> endpoints_for_peer(std::vector<transport::PeerEndpoint> announced,
                                                        const transport::PeerEndpoint& remote);

// What the initiator stores for the host: the endpoint it reached the host
// at, the host's announced endpoints, then the offer's hints; without
// duplicates, at most eight.
std::vector<transport::PeerEndpoint> endpoints_for_host(const transport::PeerEndpoint& remote,
                                                        std::span<const transport::PeerEndpoint> announced,
                                                        std::span<const transport::PeerEndpoint> hints);

// Reads an endpoint list: an array (any length form) of maps with "kind" and
// "address" in any order, other keys skipped; the address must be a map. One
// bad element refuses the whole list.
codec::Result<std::vector<transport::PeerEndpoint>> read_peer_endpoints(codec::ValueReader& r);

// The field codec of an endpoint list in a pairing record.
struct PeerEndpointListCodec {
  static void write(codec::ValueWriter& w, const std::vector<transport::PeerEndpoint>& endpoints);
  static codec::Result<void> read(codec::ValueReader& r, std::vector<transport::PeerEndpoint>& out);
};

}  // namespace vhb::pairing
