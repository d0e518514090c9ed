#pragma once
// The Connection a dial or a listener hands out for a QUIC connection, and
// the two halves of its streams.
#include <cstdint>
#include <memory>

#include "transport/transport.hpp"

namespace vhb::transport_quic {

class QuicConn;

// Wraps an established connection. Releasing the last reference to it (and
// to its streams' halves) closes the connection with code 0 and no reason.
std::shared_ptr<transport::Connection> make_quic_connection(std::shared_ptr<QuicConn> conn);

// What the QUIC connection behind `connection` holds (QuicConn::held_bytes); 0 for any other.
std::uint64_t quic_connection_held_bytes(const transport::Connection& connection);

}  // namespace vhb::transport_quic
