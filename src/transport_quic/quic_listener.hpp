#pragma once
// The listening side: a server endpoint, its accept loop that admits or
// refuses each inbound attempt, one task per admitted handshake, and the
// bounded queue that Listener::accept takes finished connections from.
#include <memory>

#include "transport/transport.hpp"
#include "transport_quic/quic_options.hpp"

namespace vhb::transport_quic {

// Binds `local` (a socket address of kind quic, checked by the caller) with a
// fresh self-signed certificate and starts accepting.
rt::Task<transport::TransportResult<std::shared_ptr<transport::Listener>>> open_quic_listener(
    transport::SocketAddress local, QuicOptions options);

// Admitted attempts still holding a handshake permit (in the handshake, or
// waiting for room in the inbound queue); 0 for any other listener.
std::size_t quic_pending_handshakes(const transport::Listener& listener);
// Those of them still in the handshake; 0 for any other listener.
std::size_t quic_unfinished_handshakes(const transport::Listener& listener);

// Bytes all connections of a QUIC listener hold (see quic_held_bytes); 0 for any other listener.
std::uint64_t quic_listener_held_bytes(const transport::Listener& listener);

}  // namespace vhb::transport_quic
