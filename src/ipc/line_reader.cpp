#include "ipc/line_reader.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "codec/text.hpp"
#include "ipc/frames.hpp"
#include "rt/deadline.hpp"
#include "rt/heap_trim.hpp"

namespace vhb::ipc {

namespace {

constexpr auto kHandshakeTimeout = std::chrono::seconds(5);
constexpr std::size_t kWriteBatchBytes = 256 * 1024;
// A line that outgrows this gets room for the whole limit at once, in a
// block the allocator maps on its own: it is not copied again as it grows,
// and its pages go back to the system as soon as the line is dropped
// (refused, or read and handled) instead of staying in the heap. Only the
// pages the line fills count; the rest is address space.
constexpr std::size_t kLongLine = 64 * 1024;

}  // namespace

rt::Task<LineResult> LineReader::read_line(std::size_t limit) {
  std::string line;
  for (;;) {
    const auto* begin = buffer_.data() + start_;
    const auto* end = buffer_.data() + end_;
    const auto* lf = std::find(begin, end, std::uint8_t{'\n'});
    // Never more than one byte past the limit, the one that shows the line
    // too long: the rest of it is left unread.
    const std::size_t piece = std::min(static_cast<std::size_t>(lf - begin), limit + 1 - line.size());
    if (line.size() + piece > kLongLine && line.capacity() <= limit) {
      line.reserve(std::max(limit + 1, rt::kHeapMapThreshold));
    }
    line.append(reinterpret_cast<const char*>(begin), piece);
    if (line.size() > limit) {
      start_ += piece;
      co_return LineError{LineError::Kind::too_long, {}};
    }
    start_ = lf == end ? end_ : static_cast<std::size_t>(lf - buffer_.data()) + 1;
    if (lf != end) break;
    if (eof_) {
      if (line.empty()) co_return std::optional<std::string>();
      break;
    }
    start_ = end_ = 0;
    auto [ec, n] = co_await socket_.async_read_some(boost::asio::buffer(buffer_),
                                                    boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec == boost::asio::error::eof) {
      eof_ = true;
    } else if (ec) {
      co_return LineError{LineError::Kind::io, ec};
    }
    end_ = n;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!codec::is_valid_utf8(line)) co_return LineError{LineError::Kind::not_utf8, {}};
  co_return std::optional<std::string>(std::move(line));
}

rt::Task<LineResult> read_handshake_line(LineReader& reader) {
  auto read =
      co_await rt::with_deadline(rt::never_cancelled(), kHandshakeTimeout, reader.read_line(kHandshakeLineLimit));
  if (!read) co_return LineError{LineError::Kind::timed_out, {}};
  co_return std::move(*read);
}

rt::Task<boost::system::result<void, std::error_code>> write_line(UnixSocket& socket, std::string line) {
  auto [ec, n] = co_await boost::asio::async_write(socket, boost::asio::buffer(line),
                                                   boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)n;
  if (ec) co_return ec;
  co_return boost::system::result<void, std::error_code>();
}

struct LineQueueState {
  explicit LineQueueState(UnixSocket& s) : socket(s) {}
  UnixSocket& socket;
  // The writer waits on an empty queue and writes nothing: a sender on the
  // connection's thread may write to the socket itself. A sender that queues
  // clears it (from any thread), so nothing overtakes a queued line.
  std::atomic<bool> writer_idle = false;
};

std::pair<LineSender, LineReceiver> line_queue(UnixSocket& socket, std::size_t capacity) {
  auto [tx, rx] = rt::channel<std::string>(capacity);
  auto state = std::make_shared<LineQueueState>(socket);
  return {LineSender(std::move(tx), state), LineReceiver{std::move(rx), state}};
}

bool LineSender::write_now(std::string& line) {
  if (!state_ || !state_->writer_idle) return false;
  auto& socket = state_->socket;
  // The agent's and the client's sockets run on an io_context.
  auto& context = boost::asio::query(socket.get_executor(), boost::asio::execution::context);
  if (!static_cast<boost::asio::io_context&>(context).get_executor().running_in_this_thread()) return false;
  boost::system::error_code ec;
  // Never waits: what the socket does not take now goes to the writer. Set
  // once: every setting is a system call of its own.
  if (!socket.non_blocking()) socket.non_blocking(true, ec);
  const std::size_t n = ec ? 0 : socket.write_some(boost::asio::buffer(line), ec);
  if (n == line.size()) return true;
  // An error is the writer's to meet: it ends the connection's writing.
  line.erase(0, n);
  state_->writer_idle = false;
  return false;
}

rt::Task<boost::system::result<void, rt::ChannelError>> LineSender::send(std::string line,
                                                                         const rt::CancellationToken& token) {
  if (write_now(line)) co_return boost::system::result<void, rt::ChannelError>();
  if (state_) state_->writer_idle = false;
  co_return co_await queue_.send(std::move(line), token);
}

boost::system::result<void, rt::ChannelError> LineSender::offer(std::string&& line) {
  if (write_now(line)) return {};
  if (state_) state_->writer_idle = false;
  return queue_.offer(std::move(line));
}

rt::Task<void> write_queued_lines(UnixSocket& socket, LineReceiver& lines) {
  std::vector<std::string> batch;
  std::vector<boost::asio::const_buffer> buffers;
  auto& queue = lines.queue;
  for (;;) {
    auto first = queue.take();
    if (!first) {
      lines.state->writer_idle = true;
      auto next = co_await queue.recv();
      lines.state->writer_idle = false;
      if (!next) co_return;
      first = std::move(next);
    }
    batch.clear();
    std::size_t bytes = first->size();
    batch.push_back(std::move(*first));
    while (bytes < kWriteBatchBytes) {
      auto more = queue.take();
      if (!more) break;
      bytes += more->size();
      batch.push_back(std::move(*more));
    }
    buffers.clear();
    for (const auto& line : batch) buffers.emplace_back(boost::asio::buffer(line));
    auto [ec, n] =
        co_await boost::asio::async_write(socket, buffers, boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)n;
    if (ec) co_return;
  }
}

}  // namespace vhb::ipc
