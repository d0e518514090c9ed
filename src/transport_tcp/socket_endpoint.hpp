#pragma once
// Our socket addresses as Asio TCP endpoints and back, IPv6 flow label and
// scope id included.
#include <boost/asio/ip/tcp.hpp>

#include "transport/peer_address.hpp"

namespace vhb::transport_tcp {

boost::asio::ip::tcp::endpoint to_asio_endpoint(const transport::SocketAddress& address);
transport::SocketAddress from_asio_endpoint(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace vhb::transport_tcp
