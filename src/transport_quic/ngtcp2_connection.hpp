#pragma once
// One QUIC connection on top of ngtcp2: feeding it packets, writing what it
// has to send (batched into GSO trains), its timer, its streams, and how it
// ends. Lives on its endpoint's network thread; every member is touched only
// there, except the atomics that Connection::stats and is_closed read.
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "rt/clock.hpp"
#include "rt/event.hpp"
#include "transport/transport.hpp"
#include "transport_quic/counted_allocator.hpp"
#include "transport_quic/memory_gauge.hpp"
#include "transport_quic/quic_options.hpp"
#include "transport_quic/stream_state.hpp"
#include "transport_quic/udp_socket.hpp"
#include "transport_quic/wake_list.hpp"

namespace vhb::transport_quic {

class QuicEndpoint;
class TlsClientConfig;
class TlsServerConfig;
struct InboundAttempt;

// How many of an endpoint's connections hold stream data for sending, which
// sets each one's share of the endpoint's send budget. Used on the
// endpoint's executor only.
struct SendShare {
  std::size_t sending = 0;
};

class Ngtcp2Connection : public std::enable_shared_from_this<Ngtcp2Connection> {
 public:
  enum class Phase : std::uint8_t { handshaking, established, closing, draining, gone };

  // Dialing side: the first flight towards `remote` is sent at once.
  static transport::TransportResult<std::shared_ptr<Ngtcp2Connection>> dial(
      const std::shared_ptr<QuicEndpoint>& endpoint, const UdpEndpoint& remote, const TlsClientConfig& tls);
  // Listening side: the attempt's buffered packets are processed at once.
  static transport::TransportResult<std::shared_ptr<Ngtcp2Connection>> accept(
      const std::shared_ptr<QuicEndpoint>& endpoint, const InboundAttempt& attempt, const TlsServerConfig& tls);
  ~Ngtcp2Connection();
  Ngtcp2Connection(const Ngtcp2Connection&) = delete;
  Ngtcp2Connection& operator=(const Ngtcp2Connection&) = delete;

  // ---- from the endpoint
  // One received packet; the endpoint calls after_receive() once per batch.
  void on_datagram(const UdpEndpoint& from, std::span<const std::uint8_t> data);
  void after_receive();
  // The socket has room again for a train that would not fit before.
  void on_writable();
  // The endpoint shuts down: an application close with `reason`, then gone at once.
  void end_with_endpoint(std::string_view reason);
  bool marked_touched = false;  // in the endpoint's list of connections to flush

  // ---- from the owner
  // Waits until the handshake finished; false when the connection ended first.
  rt::Task<bool> handshake_finished();
  bool has_ended() const { return ended_.load(std::memory_order_acquire); }
  // Why it ended (ngtcp2's view in our words); empty while open.
  const std::string& end_text() const { return end_text_; }
  // The error that open and accept give once the connection ended.
  transport::TransportError ending_error() const;
  rt::Task<void> wait_ended();
  // An application close with code 0 and `reason`; finishes at once.
  void close(std::string_view reason);

  UdpEndpoint remote() const { return remote_; }
  std::optional<std::chrono::nanoseconds> rtt() const;
  const std::shared_ptr<transport::StatsCounters>& counters() const { return counters_; }
  const QuicOptions& options() const { return options_; }
  // Bytes held for this connection: ngtcp2's allocations, our streams and their buffers.
  std::uint64_t held_bytes() const { return memory_->bytes(); }

  // The session layer authenticated the peer: it gets its full stream limit
  // and windows. Until then it may open only the few streams the
  // handshake needs, each with a small window, and only the first stream
  // handed to our side gets back the credit its reader took.
  void mark_authenticated();

  rt::Task<transport::TransportResult<std::shared_ptr<StreamState>>> open_stream();
  rt::Task<transport::TransportResult<std::shared_ptr<StreamState>>> accept_stream();

  // ---- from the stream halves
  // How many more bytes this stream may hand over now.
  std::uint64_t send_room(const StreamState& s) const;
  // Its own send window, or its share of the endpoint's budget when that is less.
  std::uint64_t send_window() const;
  // What a stream may hold ready to leave: about twice what the congestion
  // window lets into flight, however large the windows.
  std::uint64_t send_queue_limit() const;
  // Its bytes in flight, and those unsent the peer's credit already allows.
  std::uint64_t ready_to_leave(const StreamState& s) const;
  void add_send_bytes(StreamState& s, std::span<const std::uint8_t> data);
  // The same for bytes the stream keeps by reference.
  void add_send_shared(StreamState& s, rt::Bytes data);
  void finish_sending(StreamState& s);
  // Waits until some held send data was acknowledged or something ended.
  rt::Task<rt::WaitStatus> wait_send_room() { return send_room_waiters_.wait(); }
  // The reader took `n` bytes: the peer gets that much credit back.
  void consumed(StreamState& s, std::size_t n);
  void reader_dropped(StreamState& s);
  void writer_dropped(StreamState& s);
  void schedule_write();
  // The error a stream half reports once the connection ended.
  boost::system::error_code stream_error() const;

 private:
  Ngtcp2Connection(const std::shared_ptr<QuicEndpoint>& endpoint, const UdpEndpoint& remote, bool listening);
  // What the peer makes us hold: all but our own data waiting to be sent or acknowledged.
  std::uint64_t held_for_peer() const { return memory_->bytes() - send_memory_->bytes(); }

  friend struct ConnCallbacks;

  // Tells the peer to stop sending once both halves of the stream are gone.
  void stop_peer_once_released(StreamState& s);

  ngtcp2_path path_for(const UdpEndpoint& remote_addr);
  void write_packets();
  bool send_train(QuicEndpoint& ep, const UdpEndpoint& to, std::span<const std::uint8_t> train, std::size_t segment);
  void arm_timer();
  void on_timer(std::uint64_t generation);
  void on_read_error(int rv);
  void close_with(const ngtcp2_connection_close_error& ccerr, std::string text);
  void close_with_liberr(int liberr);
  void enter_draining();
  void end(std::string text);
  void schedule_removal(std::chrono::nanoseconds after);
  void remove();
  void queue_for_send(StreamState& s);
  void return_stream_credit(StreamState& s);
  std::shared_ptr<StreamState> new_stream(std::int64_t id);
  void handed_out(StreamState& s);
  // The reader took (or we dropped) `n` bytes: the stream's credit grows by
  // that much, or waits for authentication.
  void credit_stream(StreamState& s, std::uint64_t n);
  // The rest of a stream's window, once the peer is authenticated.
  void widen_window(StreamState& s);
  void release_send_bytes(std::uint64_t n);

  // ngtcp2 events (ConnCallbacks forwards them here).
  void handshake_completed();
  std::shared_ptr<StreamState> remote_stream_opened(std::int64_t id);
  void stream_data(StreamState& s, bool fin, std::span<const std::uint8_t> data);
  void stream_acked(StreamState& s, std::uint64_t offset);
  void stream_closed(std::int64_t id);
  void stream_reset(StreamState& s);
  void stream_credit_grew(StreamState& s);
  int new_connection_id(ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen);
  void connection_id_retired(const ngtcp2_cid* cid);

  // Weak: the endpoint owns its connections (and its receive loop owns it
  // while its socket is open); a strong reference back would be a cycle.
  std::weak_ptr<QuicEndpoint> endpoint_;
  rt::Executor executor_;
  QuicOptions options_;
  const bool listening_;
  std::shared_ptr<MemoryGauge> memory_;
  // The part of memory_ that holds what we send: our writers', not the peer's, doing.
  std::shared_ptr<MemoryGauge> send_memory_;
  std::shared_ptr<SendShare> send_share_;
  CountedAllocator allocator_;  // outlives conn_: the destructor deletes conn_ first
  UdpEndpoint local_;
  UdpEndpoint remote_;
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t tls_ = nullptr;
  ngtcp2_crypto_conn_ref conn_ref_{};
  Phase phase_ = Phase::handshaking;
  std::vector<std::string> routes_;  // connection ids the endpoint routes to us

  std::unordered_map<std::int64_t, std::shared_ptr<StreamState>> streams_;
  std::deque<std::shared_ptr<StreamState>> send_queue_;
  std::deque<std::shared_ptr<StreamState>> accept_queue_;
  WakeList accept_waiters_;
  WakeList open_waiters_;
  WakeList send_room_waiters_;
  bool wake_senders_ = false;
  std::uint64_t held_send_bytes_ = 0;

  bool authenticated_ = false;
  std::uint64_t held_at_handshake_ = 0;  // what an unauthenticated peer's budget starts from
  std::int64_t first_stream_ = -1;       // the first stream handed to our side
  // Stream credit the peer earned before it authenticated, given once it has.
  std::uint64_t owed_stream_credit_ = 0;

  rt::Event handshake_done_;  // set when established, or when it ended first
  rt::Event ended_event_;
  std::atomic<bool> ended_{false};
  std::string end_text_;
  bool idle_timed_out_ = false;
  bool stateless_reset_ = false;

  std::shared_ptr<rt::ScheduledTimer> timer_;
  ngtcp2_tstamp timer_at_ = UINT64_MAX;
  std::uint64_t timer_generation_ = 0;
  std::shared_ptr<rt::ScheduledTimer> removal_timer_;
  bool write_posted_ = false;

  // A train the socket could not take; sent first when it has room.
  std::vector<std::uint8_t> blocked_train_;
  UdpEndpoint blocked_to_;
  std::size_t blocked_segment_ = 0;
  // Our CONNECTION_CLOSE, sent again to packets arriving while closing.
  std::vector<std::uint8_t> close_packet_;
  std::uint64_t received_while_closing_ = 0;

  std::shared_ptr<transport::StatsCounters> counters_ = std::make_shared<transport::StatsCounters>();
  std::atomic<std::int64_t> rtt_ns_{-1};
};

}  // namespace vhb::transport_quic
