/*
 * Adapts an Ngtcp2Connection to the transport interface. Opening or accepting a stream yields a
 * StreamState, which is wrapped in a reader and a writer; the reader drains its receive buffer and
 * the writer queues bytes as far as the connection has send room. The connection object and the
 * stream halves share one ConnHandle, so the connection stays open while one of them lives. Waits
 * sit inside loops that check the state again after each wake-up.
 */
#include "transport_quic/quic_connection.hpp"

#include <boost/asio/error.hpp>
#include <utility>

#include "transport/peer_endpoint.hpp"
#include "transport_quic/ngtcp2_connection.hpp"
#include "transport_quic/socket_address.hpp"

namespace vhb::transport_quic {

namespace {

using transport::TransportResult;
using transport::TransportStream;

// What keeps the connection open: the Connection object and every stream half.
struct ConnHandle {
  explicit ConnHandle(std::shared_ptr<Ngtcp2Connection> c) : conn(std::move(c)) {}
  // A copy would close the connection when it died, while other holders still used it.
  ConnHandle(const ConnHandle&) = delete;
  ConnHandle& operator=(const ConnHandle&) = delete;
  ~ConnHandle() { conn->close(""); }
  std::shared_ptr<Ngtcp2Connection> conn;
};

class QuicStreamReader final : public rt::AsyncReader {
 public:
  QuicStreamReader(std::shared_ptr<ConnHandle> h, std::shared_ptr<StreamState> s)
      : handle_(std::move(h)), state_(std::move(s)) {}
  ~QuicStreamReader() override {
    // Once the end has arrived and the buffer is drained there is nothing left to give up;
    // otherwise the connection must learn that nobody will read the rest.
    if (!(state_->fin_received && state_->recv.empty())) handle_->conn->reader_dropped(*state_);
  }

  rt::Task<rt::IoResult<std::size_t>> read_some(std::span<std::uint8_t> buf) override {
    Ngtcp2Connection& conn = *handle_->conn;
    StreamState& s = *state_;
    for (;;) {
      if (buf.empty()) co_return std::size_t{0};
      // Buffered bytes come before the end, reset and closed checks, so data that already arrived
      // is still delivered after the stream or connection has ended.
      if (!s.recv.empty()) {
        const std::size_t n = s.recv.read(buf);
        conn.consumed(s, n);
        co_return n;
      }
      // For a non-empty buffer, zero bytes means end of stream.
      if (s.fin_received) co_return std::size_t{0};
      if (s.reset_received) co_return boost::system::error_code(boost::asio::error::connection_reset);
      if (conn.has_ended()) co_return conn.stream_error();
      if (s.closed) co_return boost::system::error_code(boost::asio::error::connection_reset);
      // Lends buf for the wait, so it must stay valid until this returns. Bytes placed straight
      // into it are counted in lent_filled and bypass recv; the exchange resets the count so that
      // a later read doesn't report it again.
      co_await s.wait_readable(buf);
      if (s.lent_filled > 0) co_return std::exchange(s.lent_filled, 0);
    }
  }

 private:
  std::shared_ptr<ConnHandle> handle_;
  std::shared_ptr<StreamState> state_;
};

class QuicStreamWriter final : public rt::AsyncWriter {
 public:
  QuicStreamWriter(std::shared_ptr<ConnHandle> h, std::shared_ptr<StreamState> s)
      : handle_(std::move(h)), state_(std::move(s)) {}
  // Dropping the writer ends this direction as shutdown() would.
  ~QuicStreamWriter() override {
    // shut_ keeps finish_sending from running a second time after shutdown().
    if (!shut_) handle_->conn->finish_sending(*state_);
    handle_->conn->writer_dropped(*state_);
  }

  rt::Task<rt::IoResult<std::size_t>> write_some(std::span<const std::uint8_t> buf) override {
    // The lambda copies only the view, so the caller's bytes must stay alive until the task
    // completes, which may be after a wait for room.
    return write_taking(buf.size(), [buf](Ngtcp2Connection& conn, StreamState& s, std::size_t n) {
      conn.add_send_bytes(s, buf.first(n));
    });
  }

  // Kept by reference until the peer has it: no copy of the bytes on their way to the packets.
  rt::Task<rt::IoResult<std::size_t>> write_some_shared(const rt::Bytes& bytes) override {
    return write_taking(bytes.size(), [bytes](Ngtcp2Connection& conn, StreamState& s, std::size_t n) {
      conn.add_send_shared(s, bytes.slice(0, n));
    });
  }

  rt::Task<rt::IoResult<void>> flush() override {
    // Only schedules a write; it doesn't wait for the bytes to leave.
    handle_->conn->schedule_write();
    co_return rt::IoResult<void>();
  }

  rt::Task<rt::IoResult<void>> shutdown() override {
    if (!shut_) {
      shut_ = true;
      handle_->conn->finish_sending(*state_);
    }
    co_return rt::IoResult<void>();
  }

 private:
  // Hands the first bytes of `size` that there is room for to `hand` once
  // there is room; gives how many. `hand` holds what it hands (a span or
  // shared bytes, by value): the call that made it has returned.
  template <class Hand>
  rt::Task<rt::IoResult<std::size_t>> write_taking(std::size_t size, Hand hand) {
    Ngtcp2Connection& conn = *handle_->conn;
    StreamState& s = *state_;
    for (;;) {
      if (shut_) co_return boost::system::error_code(boost::asio::error::shut_down);
      if (conn.has_ended()) co_return conn.stream_error();
      if (s.send_closed) co_return boost::system::error_code(boost::asio::error::connection_reset);
      // Checked after the errors, so an empty write still reports a stream that is shut or closed.
      if (size == 0) co_return std::size_t{0};
      if (const std::uint64_t room = conn.send_room(s); room > 0) {
        // May take less than asked: with room 1000 and size 4096, n is 1000 and the caller has to
        // offer the other 3096 again. Taking the minimum in 64 bits first means the cast can't
        // truncate.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, size));
        hand(conn, s, n);
        co_return n;
      }
      co_await conn.wait_send_room();
    }
  }

  std::shared_ptr<ConnHandle> handle_;
  std::shared_ptr<StreamState> state_;
  bool shut_ = false;
};

class QuicConnection final : public transport::Connection {
 public:
  explicit QuicConnection(std::shared_ptr<Ngtcp2Connection> c) : handle_(std::make_shared<ConnHandle>(std::move(c))) {}

  transport::TransportKind kind() const override { return transport::TransportKind::Quic; }

  transport::PeerEndpoint remote_endpoint() const override {
    return {transport::TransportKind::Quic, transport::PeerAddress::socket(to_socket_address(conn().remote()))};
  }

  rt::Task<TransportResult<TransportStream>> open_stream() override {
    // This copy keeps the connection open across the wait, even if the connection object is
    // released meanwhile.
    auto handle = handle_;
    auto s = co_await handle->conn->open_stream();
    if (!s) co_return s.error();
    co_return wrap(std::move(handle), std::move(*s));
  }

  rt::Task<TransportResult<TransportStream>> accept_stream() override {
    auto handle = handle_;
    auto s = co_await handle->conn->accept_stream();
    if (!s) co_return s.error();
    co_return wrap(std::move(handle), std::move(*s));
  }

  rt::Task<void> close(std::string reason) override {
    handle_->conn->close(reason);
    co_return;
  }

  rt::Task<std::string> closed() override {
    // A pending closed() holds the handle too, so releasing the other references doesn't close the
    // connection while it waits.
    auto handle = handle_;
    co_await handle->conn->wait_ended();
    co_return handle->conn->end_text();
  }

  bool is_closed() const override { return conn().has_ended(); }

  transport::ConnectionStats stats() const override {
    auto s = conn().counters()->snapshot();
    s.rtt = conn().rtt();
    s.held_bytes = conn().held_bytes();
    return s;
  }

  void mark_authenticated() override { handle_->conn->mark_authenticated(); }

 private:
  const Ngtcp2Connection& conn() const { return *handle_->conn; }

  static TransportStream wrap(std::shared_ptr<ConnHandle> handle, std::shared_ptr<StreamState> state) {
    TransportStream t;
    // The low two bits of a QUIC stream id tell who opened it and whether it is one-way; dropping
    // them leaves the sequence number. Ids 4 and 5 both give 1, so the result is unique only
    // within one kind of stream.
    t.id = static_cast<std::uint64_t>(state->id) >> 2;
    // Fetched before handle is moved into the writer below.
    auto counters = handle->conn->counters();
    t.reader = std::make_unique<QuicStreamReader>(handle, state);
    t.writer = std::make_unique<QuicStreamWriter>(std::move(handle), std::move(state));
    return transport::counted(std::move(t), std::move(counters));
  }

  std::shared_ptr<ConnHandle> handle_;
};

}  // namespace

// Call it once per connection: each call makes its own ConnHandle, and the first one released
// closes the connection for both.
std::shared_ptr<transport::Connection> make_quic_connection(std::shared_ptr<Ngtcp2Connection> conn) {
  return std::make_shared<QuicConnection>(std::move(conn));
}

}  // namespace vhb::transport_quic
