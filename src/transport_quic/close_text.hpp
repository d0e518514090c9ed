#pragma once
// How the end of a QUIC connection reads: the texts that Connection::closed
// gives and TransportError::Closed carries.
#include <ngtcp2/ngtcp2.h>

#include <string>
#include <string_view>

namespace vhb::transport_quic {

// The QUIC name of a transport error code ("CONNECTION_REFUSED"); a TLS alert
// for the crypto range ("TLS alert no_application_protocol").
std::string transport_error_name(std::uint64_t code);

// The peer's CONNECTION_CLOSE: "closed by peer: <reason>" for an application
// close, "aborted by peer: <error>[: <reason>]" for a transport error.
std::string peer_close_text(const ngtcp2_connection_close_error& e);

// Our own application close: "closed locally: <reason>".
std::string local_close_text(std::string_view reason);

// Our own transport error: "aborted locally: <what>".
std::string local_error_text(std::string_view what);

inline constexpr std::string_view kIdleTimeoutText = "timed out";
inline constexpr std::string_view kStatelessResetText = "reset by peer";

}  // namespace vhb::transport_quic
