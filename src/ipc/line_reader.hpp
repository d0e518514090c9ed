#pragma once
// Reading the socket's frames as lines: LF ends a line, one CR before it is
// dropped, the line must be UTF-8 and at most a given number of bytes. The
// server and the client read every line through this reader.
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/result.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <system_error>
#include <vector>

#include "rt/cancellation.hpp"
#include "rt/mpsc.hpp"
#include "rt/task.hpp"

namespace vhb::ipc {

using UnixSocket = boost::asio::local::stream_protocol::socket;

struct LineError {
  enum class Kind : std::uint8_t {
    too_long,   // "line too long" (invalid data)
    not_utf8,   // invalid data too
    io,         // the socket's error
    timed_out,  // only from read_handshake_line
  };
  Kind kind = Kind::io;
  std::error_code io;
  bool invalid_data() const { return kind == Kind::too_long || kind == Kind::not_utf8; }
};

// A line, or none at the end of the stream.
using LineResult = boost::system::result<std::optional<std::string>, LineError>;

class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit LineReader(UnixSocket& socket) : socket_(socket), buffer_(kBufferSize) {}

  // Bytes left over at the end of the stream count as a last line. A line
  // longer than `limit` (without its LF) fails once limit + 1 bytes came
  // without a line feed; what follows them is not read.
  rt::Task<LineResult> read_line(std::size_t limit);

 private:
  UnixSocket& socket_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

// One handshake read: the 4096-byte limit under its own 5-second deadline
// (by the runtime clock), which passing gives LineError::Kind::timed_out.
rt::Task<LineResult> read_handshake_line(LineReader& reader);

// Writes one frame line whole; the socket's error when it cannot.
rt::Task<boost::system::result<void, std::error_code>> write_line(UnixSocket& socket, std::string line);

// What the sending ends of a connection's line queue share with its writer.
struct LineQueueState;

// The sending end of a connection's line queue (copies share it). Most
// answers find the writer waiting on an empty queue: such a line goes into
// the socket at once from the sender, as much of it as the socket takes
// without waiting, the rest queued behind it, instead of being queued for a
// writer woken to write it (two wake-ups fewer a round trip, counting the
// other side). Only on the connection's own thread; from another thread a
// line is always queued.
class LineSender {
 public:
  LineSender() = default;
  LineSender(rt::Sender<std::string> queue, std::shared_ptr<LineQueueState> state)
      : queue_(std::move(queue)), state_(std::move(state)) {}

  // As rt::Sender's send and offer.
  rt::Task<boost::system::result<void, rt::ChannelError>> send(
      std::string line, const rt::CancellationToken& token = rt::never_cancelled());
  boost::system::result<void, rt::ChannelError> offer(std::string&& line);
  void reset() { queue_.reset(); }

 private:
  // True when the line went into the socket whole; what it did not take is
  // left in `line` for the queue.
  bool write_now(std::string& line);
  rt::Sender<std::string> queue_;
  std::shared_ptr<LineQueueState> state_;
};

// The receiving end, for the connection's one writer.
struct LineReceiver {
  rt::Receiver<std::string> queue;
  std::shared_ptr<LineQueueState> state;
};

// A connection's line queue on `socket`, holding up to `capacity` lines.
std::pair<LineSender, LineReceiver> line_queue(UnixSocket& socket, std::size_t capacity);

// A connection's one writer: takes the queued lines in order and writes what
// is waiting in one write (up to 256 KiB). Ends when the queue is closed and
// empty, or at the first write error (what is left is dropped with the queue).
rt::Task<void> write_queued_lines(UnixSocket& socket, LineReceiver& queue);

}  // namespace vhb::ipc
