#pragma once
// The QUIC transport's settings. The node always uses the defaults; tests
// change the two misbehaviour switches to play a wrong peer.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vhb::transport_quic {

// The one application protocol both sides offer.
inline constexpr std::string_view kAlpn = "vhb/1";

struct QuicOptions {
  // No packet from the peer for this long ends a connection (the smaller of
  // both ends' values is in force).
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(30);
  // An otherwise silent connection sends a keep-alive this often.
  std::chrono::nanoseconds keep_alive_interval = std::chrono::seconds(5);
  // Stream data a connection holds sent-but-unacknowledged or not yet sent,
  // over all its streams.
  std::uint64_t send_window = 64ull << 20;
  // What all the connections of one endpoint that have stream data to send
  // hold together, shared evenly between them; a connection's share never
  // goes below the least window. One connection sending keeps its whole
  // window; twenty sending at once hold about this much, not twenty windows.
  std::uint64_t endpoint_send_budget = 64ull << 20;
  std::uint64_t least_send_window = 4ull << 20;
  // Only what the congestion window lets into flight leaves soon; bytes
  // queued far beyond it just wait in memory (on a fast link the window
  // stays a few hundred KB while the windows above allow tens of MB: a
  // sender of many small files held 16 MB that way). Like a kernel socket's
  // send buffer, what a stream holds ready to leave follows twice the
  // congestion window, never below this floor, which keeps packets going
  // while the writer is woken for more.
  std::uint64_t least_send_queue = 2ull << 20;
  // Bidirectional streams the peer may have open at once.
  std::uint32_t max_concurrent_bidi_streams = 256;
  // Flow-control credit granted per stream and per connection.
  std::uint32_t stream_receive_window = 16u << 20;
  std::uint32_t receive_window = 64u << 20;

  // Deadline on a dial's handshake.
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(10);
  // Deadline on one inbound handshake, from the start of its task.
  std::chrono::nanoseconds handshake_timeout = std::chrono::seconds(15);
  // Inbound attempts in the handshake or waiting for room in the queue.
  std::size_t max_pending_handshakes = 64;
  // Finished inbound connections waiting for Listener::accept.
  std::size_t inbound_queue_capacity = 64;
  // Bytes an unauthenticated peer may make its connection hold beyond what
  // it held when the handshake finished; more ends the connection. Flow
  // control keeps a peer that follows QUIC well below it.
  std::uint64_t unauthenticated_memory_budget = 1u << 20;

  // Misbehaviour for tests: the application protocol this side offers
  // (dialing) or requires (listening).
  std::string alpn = std::string(kAlpn);
  // Misbehaviour for tests: a listener signs its handshakes with a key that
  // does not belong to its certificate.
  bool sign_with_unrelated_key = false;
};

}  // namespace vhb::transport_quic
