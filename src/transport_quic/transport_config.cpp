/*
 * Supplies what ngtcp2 needs to start a connection: connection ids, timestamps from the rt clock,
 * settings and transport parameters. build_transport_params takes its stream credit and stream
 * count from two helpers that cap the configured options. No state is kept; results go back by
 * value or into the caller's struct.
 */
#include "transport_quic/transport_config.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "crypto/random.hpp"

namespace vhb::transport_quic {

ngtcp2_cid random_connection_id(std::size_t len) {
  ngtcp2_cid cid{};
  // `len` may be at most NGTCP2_MAX_CIDLEN (20), the size of cid.data.
  cid.datalen = len;
  crypto::random_bytes(std::span(cid.data, len));
  return cid;
}

ngtcp2_tstamp quic_now() {
  const auto since = rt::clock().now().time_since_epoch();
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

rt::Instant instant_of(ngtcp2_tstamp ts) {
  return rt::Instant(std::chrono::duration_cast<rt::Instant::duration>(std::chrono::nanoseconds(ts)));
}

void build_settings(ngtcp2_settings& settings) {
  // Must come first: the call overwrites the whole struct.
  ngtcp2_settings_default(&settings);
  settings.initial_ts = quic_now();
  // Dials and inbound handshakes run under deadlines of their own.
  settings.handshake_timeout = UINT64_MAX;
}

std::uint64_t unauthenticated_stream_window(const QuicOptions& options) {
  return std::min<std::uint64_t>(kUnauthenticatedStreamWindow, options.stream_receive_window);
}

std::uint32_t unauthenticated_peer_streams(const QuicOptions& options, bool listening) {
  const std::uint32_t limit = listening ? kUnauthenticatedStreamsOfListener : kUnauthenticatedStreamsOfDialer;
  // With max_concurrent_bidi_streams at 100 a dialer announces 8 and a listener 1; at 3 the dialer
  // announces 3.
  return std::min(limit, options.max_concurrent_bidi_streams);
}

void build_transport_params(const QuicOptions& options, bool listening, ngtcp2_transport_params& params) {
  ngtcp2_transport_params_default(&params);
  const std::uint64_t stream_window = unauthenticated_stream_window(options);
  params.initial_max_stream_data_bidi_local = stream_window;
  params.initial_max_stream_data_bidi_remote = stream_window;
  params.initial_max_stream_data_uni = 0;
  params.initial_max_data = options.receive_window;
  params.initial_max_streams_bidi = unauthenticated_peer_streams(options, listening);
  params.initial_max_streams_uni = 0;
  // Announced in whole milliseconds.
  const auto idle_ms = std::chrono::duration_cast<std::chrono::milliseconds>(options.idle_timeout);
  // The cast truncates: 1500.7 ms is announced as 1500 ms, and anything under 1 ms becomes 0,
  // which in QUIC means no idle timeout.
  params.max_idle_timeout = static_cast<ngtcp2_duration>(idle_ms.count()) * NGTCP2_MILLISECONDS;
}

}  // namespace vhb::transport_quic
