/*
 * Builds and reads the endpoint lists that pairing exchanges and stores. Three functions select
 * endpoints: trim_hints for an offer, endpoints_for_peer for the responder and endpoints_for_host
 * for the initiator. They keep the input order, which decides what survives the kMaxHints cap.
 * Reading goes through a private element type whose address codec is stricter than the general
 * one, and the result is then converted to PeerEndpoint.
 */
#include "pairing/endpoint_hints.hpp"

#include <algorithm>
#include <optional>

namespace vhb::pairing {

namespace {

using transport::PeerAddress;
using transport::PeerEndpoint;
using transport::SocketAddress;

// Null for an endpoint that is not a socket address; otherwise a pointer into the endpoint, valid
// only while that endpoint is alive and unchanged.
const SocketAddress* socket_of(const PeerEndpoint& endpoint) {
  const auto* socket = endpoint.address.get_if<PeerAddress::Socket>();
  return socket ? &socket->addr : nullptr;
}

// Ports are ignored. The family must match too, so an IPv4 address and its IPv6-mapped form count
// as different.
bool same_ip(const SocketAddress& a, const SocketAddress& b) {
  return a.family() == b.family() && std::ranges::equal(a.ip(), b.ip());
}

// `ip`'s address (family included) with `port`; IPv6 without flow label or scope.
SocketAddress with_port(const SocketAddress& ip, std::uint16_t port) {
  if (ip.family() == SocketAddress::Family::V4) {
    std::array<std::uint8_t, 4> v4{};
    std::ranges::copy(ip.ip(), v4.begin());
    return SocketAddress::v4(v4, port);
  }
  std::array<std::uint8_t, 16> v6{};
  std::ranges::copy(ip.ip(), v6.begin());
  return SocketAddress::v6(v6, port);
}

void append_unique(std::vector<PeerEndpoint>& out, const PeerEndpoint& endpoint) {
  if (std::ranges::find(out, endpoint) == out.end()) out.push_back(endpoint);
}

// The address of an endpoint in a pairing record: a map, never the array
// form that other records accept.
struct MapOnlyAddressCodec {
  static void write(codec::ValueWriter& w, const PeerAddress& a) { codec::Codec<PeerAddress>::write(w, a); }
  static codec::Result<void> read(codec::ValueReader& r, PeerAddress& out) {
    // The first item is read only to learn its kind; the reader then goes back to the mark, so
    // that the general codec sees the map from its start.
    const codec::Mark start = r.mark();
    auto head = r.next();
    if (!head) return head.error();
    if (head->kind != codec::ItemKind::map)
      return codec::invalid_type(codec::describe(*head), "internally tagged enum PeerAddress");
    r.reset(start);
    return codec::Codec<PeerAddress>::read(r, out);
  }
};

// One element of an endpoint list, read by the record rules (keys in any
// order, unknown keys skipped, duplicates and missing keys refused).
struct EndpointElement {
  transport::TransportKind kind = transport::TransportKind::Quic;
  PeerAddress address;
};

constexpr auto codec_record(codec::tag<EndpointElement>) {
  return codec::record<EndpointElement>("PeerEndpoint", codec::field("kind", &EndpointElement::kind),
                                        codec::field<MapOnlyAddressCodec>("address", &EndpointElement::address));
}

}  // namespace

std::vector<PeerEndpoint> trim_hints(std::vector<PeerEndpoint> hints) {
  // A copy, not a pointer, because the hint it comes from is moved into kept. With sockets at A,
  // B, A and a non-socket X, the result is A, A, X in their original order.
  std::optional<SocketAddress> first_ip;
  std::vector<PeerEndpoint> kept;
  for (auto& hint : hints) {
    if (kept.size() == kMaxHints) break;
    if (const SocketAddress* socket = socket_of(hint)) {
      if (!first_ip) first_ip = *socket;
      // The first socket endpoint passes by matching itself. Skipped hints do not count towards
      // the cap.
      if (!same_ip(*first_ip, *socket)) continue;
    }
    kept.push_back(std::move(hint));
  }
  return kept;
}

// With an endpoint announced at A port 4000 and a connection from B port 51000, the result is B
// port 4000, then A port 4000. If the remote is not a socket address, only the announced endpoints
// are taken.
std::vector<PeerEndpoint> endpoints_for_peer(std::vector<PeerEndpoint> announced, const PeerEndpoint& remote) {
  std::vector<PeerEndpoint> out;
  if (const SocketAddress* from = socket_of(remote)) {
    for (const auto& endpoint : announced) {
      const SocketAddress* socket = socket_of(endpoint);
      if (!socket) continue;
      append_unique(out, PeerEndpoint{endpoint.kind, PeerAddress::socket(with_port(*from, socket->port()))});
    }
  }
  // Cut only after the loop above has seen the full list, so the cap limits the endpoints taken as
  // announced, not the rewritten ones.
  if (announced.size() > kMaxHints) announced.resize(kMaxHints);
  for (const auto& endpoint : announced) append_unique(out, endpoint);
  return out;
}

std::vector<PeerEndpoint> endpoints_for_host(const PeerEndpoint& remote, std::span<const PeerEndpoint> announced,
                                             std::span<const PeerEndpoint> hints) {
  std::vector<PeerEndpoint> out;
  // The order of the calls is the priority: once eight are held, later endpoints are dropped.
  // Duplicates take no place, so R, then R and S, then S and T give R, S, T.
  const auto take = [&out](const PeerEndpoint& endpoint) {
    if (out.size() < kMaxHints) append_unique(out, endpoint);
  };
  take(remote);
  for (const auto& endpoint : announced) take(endpoint);
  for (const auto& endpoint : hints) take(endpoint);
  return out;
}

codec::Result<std::vector<PeerEndpoint>> read_peer_endpoints(codec::ValueReader& r) {
  std::vector<EndpointElement> elements;
  if (auto read = codec::Codec<std::vector<EndpointElement>>::read(r, elements); !read) return read.error();
  std::vector<PeerEndpoint> endpoints;
  endpoints.reserve(elements.size());
  for (auto& element : elements) endpoints.push_back(PeerEndpoint{element.kind, std::move(element.address)});
  return endpoints;
}

void PeerEndpointListCodec::write(codec::ValueWriter& w, const std::vector<PeerEndpoint>& endpoints) {
  codec::Codec<std::vector<PeerEndpoint>>::write(w, endpoints);
}

codec::Result<void> PeerEndpointListCodec::read(codec::ValueReader& r, std::vector<PeerEndpoint>& out) {
  auto endpoints = read_peer_endpoints(r);
  if (!endpoints) return endpoints.error();
  // Reached only after the whole list was read, so a refused list leaves out untouched.
  out = std::move(*endpoints);
  return {};
}

}  // namespace vhb::pairing
