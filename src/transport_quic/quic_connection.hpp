#pragma once
// The Connection a dial or a listener hands out for a QUIC connection, and
// the two halves of its streams.
#include <memory>

#include "transport/transport.hpp"

namespace vhb::transport_quic {

class Ngtcp2Connection;

// Wraps an established connection. Releasing the last reference to it (and
// to its streams' halves) closes the connection with code 0 and no reason.
std::shared_ptr<transport::Connection> make_quic_connection(std::shared_ptr<Ngtcp2Connection> conn);

}  // namespace vhb::transport_quic
