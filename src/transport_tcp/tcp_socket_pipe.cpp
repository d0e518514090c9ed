/*
 * Turns one connected TCP socket into a reader and a writer that share it, and sets the options
 * such a socket needs beforehand. Cancellable reads, writes and waits pass through one helper,
 * which ties a token and the task's own abort to a single cancellation signal. Gathered writes
 * first pack their non-empty buffers into a fixed array and then go out either asynchronously or,
 * without waiting, through a direct write_some. Errors travel as result values, and the end of the
 * peer's stream becomes a read of 0 bytes.
 */
#include "transport_tcp/tcp_socket_pipe.hpp"

#if __has_include(<netinet/tcp.h>)
#include <netinet/tcp.h>
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <array>
#include <chrono>

#include "transport/transport.hpp"
#include "platform/close_on_exec.hpp"

namespace vhb::transport_tcp {

namespace {

using boost::asio::ip::tcp;
// Completions yield the error code as a tuple element instead of throwing.
constexpr auto kNoThrow = boost::asio::as_tuple(boost::asio::use_awaitable);
constexpr std::size_t kMaxGather = 64;  // what one writev of Asio's takes

// One socket operation that ends, aborted, when `token` fires as well as when
// the task is aborted; `start(completion)` begins it. The token's callback may
// run on any thread, so the cancellation is posted to the socket's executor,
// the only place a socket operation may be cancelled from; it finds nothing to
// cancel once the operation is over.
template <class Result = std::tuple<boost::system::error_code, std::size_t>, class Start>
rt::Task<Result> cancellable(tcp::socket& socket, const rt::CancellationToken& token, Start start) {
  // A token that has already fired ends the call before start runs, with operation_aborted and,
  // for reads and writes, 0 bytes.
  if (token.is_cancelled()) {
    Result aborted{};
    std::get<0>(aborted) = boost::asio::error::operation_aborted;
    co_return aborted;
  }
  // Shared because a cancellation posted by the token can still be queued after this coroutine has
  // finished.
  auto signal = std::make_shared<boost::asio::cancellation_signal>();
  // An abort of the task reaches the operation through the signal too.
  auto task_state = co_await boost::asio::this_coro::cancellation_state;
  auto task_slot = task_state.slot();
  // The slot is connected only if whoever runs this task can cancel it; a handler must not be
  // assigned to an unconnected slot.
  if (task_slot.is_connected()) {
    task_slot.assign([signal](boost::asio::cancellation_type type) { signal->emit(type); });
  }
  auto reg = token.on_cancel([signal, ex = socket.get_executor()] {
    boost::asio::post(ex, [signal] { signal->emit(boost::asio::cancellation_type::all); });
  });
  auto result = co_await start(boost::asio::bind_cancellation_slot(signal->slot(), kNoThrow));
  // The signal is detached from both sides before returning: a late posted cancellation then emits
  // into an empty slot, and the task's slot no longer holds a handler for a finished operation.
  reg.reset();
  if (task_slot.is_connected()) task_slot.clear();
  signal->slot().clear();
  co_return result;
}

class TcpReader final : public rt::AsyncReader {
 public:
  explicit TcpReader(std::shared_ptr<tcp::socket> s) : socket_(std::move(s)) {}
  rt::Task<rt::IoResult<std::size_t>> read_some(std::span<std::uint8_t> buf) override {
    // Answered here, without touching the socket; for a buffer with room, 0 would mean the end of
    // the stream.
    if (buf.empty()) co_return std::size_t{0};
    const auto buffer = boost::asio::buffer(buf.data(), buf.size());
    auto [ec, n] = co_await socket_->async_read_some(buffer, kNoThrow);
    co_return result_of_read(ec, n);
  }
  rt::Task<rt::IoResult<std::size_t>> read_some_cancellable(std::span<std::uint8_t> buf,
                                                            const rt::CancellationToken& token) override {
    if (buf.empty()) co_return std::size_t{0};
    const auto buffer = boost::asio::buffer(buf.data(), buf.size());
    auto reading = cancellable(
        *socket_, token, [&](auto completion) { return socket_->async_read_some(buffer, std::move(completion)); });
    auto [ec, n] = co_await std::move(reading);
    co_return result_of_read(ec, n);
  }

 private:
  // An orderly end of the peer's side is reported as 0 bytes, while other errors pass through, a
  // reset among them.
  static rt::IoResult<std::size_t> result_of_read(boost::system::error_code ec, std::size_t n) {
    if (ec == boost::asio::error::eof) return std::size_t{0};
    if (ec) return ec;
    return n;
  }
  std::shared_ptr<tcp::socket> socket_;
};

// One writev's buffers: at most kMaxGather of them, the empty ones left out.
struct Gathered {
  std::array<boost::asio::const_buffer, kMaxGather> buffers;
  // Returns a view into this object's own array, so the Gathered must outlive the write. Buffers
  // of 3, 0 and 5 bytes give count 2; of 70 non-empty ones the first 64 are taken, and the caller
  // learns from the byte count how much is left.
  std::span<const boost::asio::const_buffer> of(std::span<const std::span<const std::uint8_t>> from) {
    std::size_t count = 0;
    for (const auto& b : from) {
      if (count == buffers.size()) break;
      if (!b.empty()) buffers[count++] = boost::asio::buffer(b.data(), b.size());
    }
    return {buffers.data(), count};
  }
};

class TcpWriter final : public rt::AsyncWriter, public mux::GatherWriter {
 public:
  TcpWriter(std::shared_ptr<tcp::socket> s, bool non_blocking) : socket_(std::move(s)), non_blocking_(non_blocking) {}
  rt::Task<rt::IoResult<std::size_t>> write_some(std::span<const std::uint8_t> buf) override {
    if (buf.empty()) co_return std::size_t{0};
    const auto buffer = boost::asio::buffer(buf.data(), buf.size());
    auto [ec, n] = co_await socket_->async_write_some(buffer, kNoThrow);
    if (ec) co_return ec;
    co_return n;
  }
  rt::Task<rt::IoResult<std::size_t>> write_some_cancellable(std::span<const std::uint8_t> buf,
                                                             const rt::CancellationToken& token) override {
    const std::span<const std::uint8_t> one[] = {buf};
    auto writing = write_some_gather(one, token);
    co_return co_await std::move(writing);
  }
  rt::Task<rt::IoResult<std::size_t>> write_some_gather(std::span<const std::span<const std::uint8_t>> buffers,
                                                        const rt::CancellationToken& token) override {
    Gathered gathered;
    const auto sequence = gathered.of(buffers);
    if (sequence.empty()) co_return std::size_t{0};
    // The lambda refers to sequence, which points into gathered, both in this frame, so the task
    // is awaited here and not handed on.
    auto writing = cancellable(
        *socket_, token, [&](auto completion) { return socket_->async_write_some(sequence, std::move(completion)); });
    auto [ec, n] = co_await std::move(writing);
    if (ec) co_return ec;
    co_return n;
  }
  // Once the socket is non-blocking (split_socket), a write it cannot take now fails with would_block.
  bool writes_without_waiting() const override { return non_blocking_; }
  rt::IoResult<std::size_t> try_write_gather(std::span<const std::span<const std::uint8_t>> buffers) override {
    Gathered gathered;
    const auto sequence = gathered.of(buffers);
    if (sequence.empty()) return std::size_t{0};
    boost::system::error_code ec;
    // On a non-blocking socket this sends what fits now; n may be less than the sum of the
    // buffers.
    const std::size_t n = socket_->write_some(sequence, ec);
    if (ec) return ec;
    return n;
  }
  rt::Task<rt::IoResult<void>> wait_writable(const rt::CancellationToken& token) override {
    // A wait completes with an error code alone, hence the one-element tuple in place of the
    // default pair.
    auto waiting = cancellable<std::tuple<boost::system::error_code>>(*socket_, token, [&](auto completion) {
      return socket_->async_wait(tcp::socket::wait_write, std::move(completion));
    });
    auto [ec] = co_await std::move(waiting);
    if (ec) co_return ec;
    co_return rt::IoResult<void>();
  }
  rt::Task<rt::IoResult<void>> flush() override { co_return rt::IoResult<void>(); }
  rt::Task<rt::IoResult<void>> flush_cancellable(const rt::CancellationToken&) override {
    co_return rt::IoResult<void>();
  }
  rt::Task<rt::IoResult<void>> shutdown() override {
    boost::system::error_code ec;
    // Ends only the sending side, so the reader half can go on receiving.
    socket_->shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return ec;
    co_return rt::IoResult<void>();
  }

 private:
  std::shared_ptr<tcp::socket> socket_;
  const bool non_blocking_;
};

}  // namespace

boost::system::error_code configure_socket(tcp::socket& socket) {
  boost::system::error_code ec;
  // An accepted socket comes without the flag (Asio accepts with accept(2)).
  if (const auto flagged = platform::set_close_on_exec(socket.native_handle())) return flagged;
  socket.set_option(tcp::no_delay(true), ec);
  if (ec) return ec;
#if defined(TCP_USER_TIMEOUT)
  using UserTimeout = boost::asio::detail::socket_option::integer<IPPROTO_TCP, TCP_USER_TIMEOUT>;
  // TCP_USER_TIMEOUT is given in milliseconds, so a limit of 30 s, say, would be set as 30000.
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(transport::PEER_SILENCE_LIMIT);
  socket.set_option(UserTimeout(static_cast<int>(limit.count())), ec);
#elif defined(TCP_MAXRT)
  using MaxRetransmit = boost::asio::detail::socket_option::integer<IPPROTO_TCP, TCP_MAXRT>;
  // TCP_MAXRT counts seconds and the limit's count() goes in uncast, so this branch relies on the
  // limit being declared in seconds.
  socket.set_option(MaxRetransmit(static_cast<int>(transport::PEER_SILENCE_LIMIT.count())), ec);
#endif
  return ec;
}

mux::Pipe split_socket(tcp::socket socket) {
  auto shared = std::make_shared<tcp::socket>(std::move(socket));
  // The writer's try_write_gather must never block; the reader and writer
  // otherwise use only asynchronous operations, which this leaves as they are.
  boost::system::error_code ec;
  shared->non_blocking(true, ec);
  // Braced initialisers are evaluated left to right, so the reader copies the pointer before the
  // writer takes it. If non-blocking mode was refused, !ec is false and the writer reports that it
  // cannot write without waiting.
  return mux::Pipe{std::make_unique<TcpReader>(shared), std::make_unique<TcpWriter>(std::move(shared), !ec)};
}

}  // namespace vhb::transport_tcp
