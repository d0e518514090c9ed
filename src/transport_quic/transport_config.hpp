#pragma once
// The QUIC parameters both directions use, and the clock ngtcp2 runs on.
#include <ngtcp2/ngtcp2.h>

#include "rt/clock.hpp"
#include "transport_quic/quic_options.hpp"

namespace vhb::transport_quic {

// Every connection id we issue has this length (short headers carry no length).
inline constexpr std::size_t kConnectionIdLength = 16;

// ngtcp2 time: nanoseconds of the current rt clock (the TestClock in tests).
ngtcp2_tstamp quic_now();
rt::Instant instant_of(ngtcp2_tstamp ts);

// ngtcp2's defaults with our handshake handling: the deadlines are ours.
void build_settings(ngtcp2_settings& settings);

// The transport parameters we announce: idle timeout, stream limits, windows.
void build_transport_params(const QuicOptions& options, ngtcp2_transport_params& params);

}  // namespace vhb::transport_quic
