/*
 * Converts between transport::SocketAddress and Asio's TCP endpoint. Both directions branch on the
 * address family first, since the scope id and flow label exist only in the IPv6 form.
 */
#include "transport_tcp/socket_endpoint.hpp"

#include <netinet/in.h>

#include <algorithm>

namespace vhb::transport_tcp {

namespace ip = boost::asio::ip;

ip::tcp::endpoint to_asio_endpoint(const transport::SocketAddress& address) {
  const auto bytes = address.ip();
  if (address.family() == transport::SocketAddress::Family::V4) {
    ip::address_v4::bytes_type b{};
    // The target holds 4 bytes, so ip() must yield no more than that for a V4 address.
    std::copy(bytes.begin(), bytes.end(), b.begin());
    return {ip::address_v4(b), address.port()};
  }
  ip::address_v6::bytes_type b{};
  std::copy(bytes.begin(), bytes.end(), b.begin());
  ip::tcp::endpoint endpoint(ip::address_v6(b, address.scope_id()), address.port());
  // Asio has no accessor for the flow label; it lives in the sockaddr itself.
  reinterpret_cast<sockaddr_in6*>(endpoint.data())->sin6_flowinfo = htonl(address.flow_label());
  return endpoint;
}

transport::SocketAddress from_asio_endpoint(const ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  if (address.is_v4()) return transport::SocketAddress::v4(address.to_v4().to_bytes(), endpoint.port());
  const auto v6 = address.to_v6();
  // Undoes the htonl in to_asio_endpoint, so a flow label survives the round trip.
  const auto flow = ntohl(reinterpret_cast<const sockaddr_in6*>(endpoint.data())->sin6_flowinfo);
  return transport::SocketAddress::v6(v6.to_bytes(), endpoint.port(), flow, static_cast<std::uint32_t>(v6.scope_id()));
}

}  // namespace vhb::transport_tcp
