#pragma once
// One TCP socket as the two halves of a byte pipe. Both halves share the
// socket, so a read and a write may run at the same time from two tasks; the
// socket closes when the last half is gone.
#include <boost/asio/ip/tcp.hpp>

#include "mux/mux.hpp"

namespace vhb::transport_tcp {

// Switches off Nagle (the multiplexer batches its own writes) and bounds how
// long written bytes may stay unacknowledged to the peer silence limit, so a
// write to a peer that went away ends instead of waiting for it.
boost::system::error_code configure_socket(boost::asio::ip::tcp::socket& socket);

// Reading 0 bytes means the peer ended its side; shutdown() ends our sending
// side at once; flush() has nothing to do.
mux::Pipe split_socket(boost::asio::ip::tcp::socket socket);

}  // namespace vhb::transport_tcp
