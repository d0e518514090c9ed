/*
 * Converts addresses in both directions, keeping the IPv6 scope id and flow label.
 */
#include "transport_quic/socket_address.hpp"

#include <algorithm>

namespace vhb::transport_quic {

UdpEndpoint to_udp_endpoint(const transport::SocketAddress& a) {
  if (a.family() == transport::SocketAddress::Family::V4) {
    boost::asio::ip::address_v4::bytes_type b{};
    // Only the first 4 bytes of ip() are used for IPv4.
    std::copy_n(a.ip().begin(), b.size(), b.begin());
    return {boost::asio::ip::address_v4(b), a.port()};
  }
  boost::asio::ip::address_v6::bytes_type b{};
  std::copy_n(a.ip().begin(), b.size(), b.begin());
  UdpEndpoint e{boost::asio::ip::address_v6(b, a.scope_id()), a.port()};
  if (a.flow_label() != 0) {
    // Asio's endpoint has no setter for the flow label, so it is written into the raw sockaddr, in
    // network byte order: 0x12345 is stored as bytes 00 01 23 45.
    auto* sa = reinterpret_cast<sockaddr_in6*>(e.data());
    sa->sin6_flowinfo = htonl(a.flow_label());
  }
  return e;
}

transport::SocketAddress to_socket_address(const UdpEndpoint& e) {
  const auto a = e.address();
  // An IPv4-mapped IPv6 address is not v4 to Asio and stays IPv6.
  if (a.is_v4()) return transport::SocketAddress::v4(a.to_v4().to_bytes(), e.port());
  const auto v6 = a.to_v6();
  const auto* sa = reinterpret_cast<const sockaddr_in6*>(e.data());
  return transport::SocketAddress::v6(v6.to_bytes(), e.port(), ntohl(sa->sin6_flowinfo),
                                      static_cast<std::uint32_t>(v6.scope_id()));
}

}  // namespace vhb::transport_quic
