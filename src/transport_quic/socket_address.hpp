#pragma once
// Our socket addresses and Asio's UDP endpoints, one into the other.
#include "transport/peer_address.hpp"
#include "transport_quic/udp_socket.hpp"

namespace vhb::transport_quic {

UdpEndpoint to_udp_endpoint(const transport::SocketAddress& a);
transport::SocketAddress to_socket_address(const UdpEndpoint& e);

}  // namespace vhb::transport_quic
