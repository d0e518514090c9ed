#pragma once
// One bidirectional QUIC stream as our side keeps it: its buffers and where
// each direction stands. Shared by the connection (as ngtcp2's stream user
// data) and the stream's two halves.
#include <cstdint>
#include <memory>
#include <span>

#include "rt/waiter.hpp"
#include "transport_quic/memory_gauge.hpp"
#include "transport_quic/stream_buffers.hpp"

namespace vhb::transport_quic {

struct StreamState {
  // Counts itself and its receive buffer's storage into `gauge`, its send
  // buffer's into `send_gauge` (or `gauge` too when there is none).
  StreamState(std::int64_t stream_id, std::shared_ptr<MemoryGauge> gauge,
              std::shared_ptr<MemoryGauge> send_gauge = nullptr);
  ~StreamState();
  StreamState(const StreamState&) = delete;
  StreamState& operator=(const StreamState&) = delete;

  const std::int64_t id;

  // Sending.
  SendBuffer send;
  bool fin_wanted = false;  // the writer shut down; FIN not yet handed to ngtcp2
  bool fin_sent = false;
  bool send_closed = false;   // reset, stopped by the peer, or the stream is gone
  bool queued = false;        // in the connection's send queue
  bool flow_blocked = false;  // waiting for the peer's stream credit

  // Receiving.
  RecvBuffer recv;
  bool fin_received = false;
  bool reset_received = false;
  bool reader_gone = false;  // nobody reads: incoming data is dropped
  bool writer_gone = false;

  // The reader parked with nothing buffered lends its buffer: data that
  // arrives then goes straight there, one copy fewer.
  std::span<std::uint8_t> lent;
  std::size_t lent_filled = 0;
  // Waits until something happens on the receiving side; `buffer` is lent meanwhile.
  rt::Task<void> wait_readable(std::span<std::uint8_t> buffer);
  // Copies into the lent buffer when a reader is parked on one; gives the bytes taken.
  std::size_t hand_to_reader(std::span<const std::uint8_t> data);
  void wake_reader();

  // The peer's stream was handed to accept_stream (our own ones count as taken).
  bool taken = false;
  // ngtcp2 is done with the stream (both directions ended, or reset).
  bool closed = false;
  bool credit_returned = false;  // the peer may open another stream in its place

  // Flow-control credit: every stream starts with the small window an
  // unauthenticated peer gets; the rest follows once the peer is authenticated.
  bool window_widened = false;
  // Bytes the reader took that were not yet credited back to the peer.
  std::uint64_t uncredited = 0;

  bool has_send_work() const { return send.unsent() > 0 || (fin_wanted && !fin_sent); }

 private:
  std::shared_ptr<MemoryGauge> gauge_;
  std::shared_ptr<rt::Waiter> reader_waiter_;
};

}  // namespace vhb::transport_quic
