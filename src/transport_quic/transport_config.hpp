#pragma once
// The QUIC parameters both directions use, and the clock ngtcp2 runs on.
#include <ngtcp2/ngtcp2.h>

#include "rt/clock.hpp"
#include "transport_quic/quic_options.hpp"

namespace vhb::transport_quic {

// Every connection id we issue has this length (short headers carry no length).
inline constexpr std::size_t kConnectionIdLength = 16;

// A fresh random connection id of `len` bytes.
ngtcp2_cid random_connection_id(std::size_t len);

// ngtcp2 time: nanoseconds of the current rt clock (the TestClock in tests).
ngtcp2_tstamp quic_now();
rt::Instant instant_of(ngtcp2_tstamp ts);

// ngtcp2's defaults with our handshake handling: the deadlines are ours.
void build_settings(ngtcp2_settings& settings);

// Until the peer has authenticated (Connection::mark_authenticated) it may make
// us hold only what its streams need for the handshake: every stream starts
// with this much credit (or the configured window when that is smaller), and
// the rest of the window follows once the peer has authenticated.
inline constexpr std::uint64_t kUnauthenticatedStreamWindow = 32 * 1024;
// Streams an unauthenticated peer may open at once. A listener's peer needs
// only its first. A dialer's peer may open streams right after its session
// accept, before we have read it: eight, 256 KiB of credit together.
inline constexpr std::uint32_t kUnauthenticatedStreamsOfListener = 1;
inline constexpr std::uint32_t kUnauthenticatedStreamsOfDialer = 8;

std::uint64_t unauthenticated_stream_window(const QuicOptions& options);
std::uint32_t unauthenticated_peer_streams(const QuicOptions& options, bool listening);

// The transport parameters we announce: idle timeout, stream limits, windows,
// as they stand before the peer has authenticated.
void build_transport_params(const QuicOptions& options, bool listening, ngtcp2_transport_params& params);

}  // namespace vhb::transport_quic
