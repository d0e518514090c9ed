#pragma once
// The stream multiplexer: many flow-controlled byte streams over one ordered
// byte pipe (TCP after its preface, a USB forward, a WebRTC data channel),
// seen by its users as a Connection.
#include <cstdint>
#include <memory>
#include <span>

#include "rt/byte_stream.hpp"
#include "rt/task.hpp"
#include "transport/transport.hpp"

namespace vhb::mux {

// A pipe writer that can send several buffers in one call (a socket's
// writev). Given one, the multiplexer's writer sends large payloads from where
// they are instead of first copying them into its batch.
class GatherWriter {
 public:
  virtual ~GatherWriter() = default;
  // Writes from the front of `buffers` in order; gives how many bytes were
  // taken, or boost::asio::error::operation_aborted once `token` fires.
  virtual rt::Task<rt::IoResult<std::size_t>> write_some_gather(std::span<const std::span<const std::uint8_t>> buffers,
                                                                const rt::CancellationToken& token) = 0;

  // A pipe that can write without waiting (a non-blocking socket) lets the
  // writer send copied writes from their callers' buffers: it touches them
  // only within a call of try_write_gather, never while it waits, so a
  // caller that leaves early needs only the lending lock to copy its bytes.
  virtual bool writes_without_waiting() const { return false; }
  // Writes what the pipe takes now from the front of `buffers`; when it
  // takes nothing, boost::asio::error::would_block.
  virtual rt::IoResult<std::size_t> try_write_gather(std::span<const std::span<const std::uint8_t>> buffers);
  // Waits until the pipe may take more, or until `token` fires
  // (boost::asio::error::operation_aborted).
  virtual rt::Task<rt::IoResult<void>> wait_writable(const rt::CancellationToken& token);
};

struct Pipe {
  std::unique_ptr<rt::AsyncReader> reader;
  std::unique_ptr<rt::AsyncWriter> writer;
};

// Starts the multiplexer's reader and writer tasks on `ex` and gives the
// connection. The dialing side opens odd stream ids, the accepting side even
// ones. Until Connection::mark_authenticated, the peer's streams other than
// the session's get no credit (see Connection); releasing the last handle of
// the connection closes it; stats().held_bytes is what it keeps in memory.
std::shared_ptr<transport::Connection> start(rt::Executor ex, Pipe pipe, bool dialer, transport::PeerEndpoint remote,
                                             transport::TransportKind kind);

}  // namespace vhb::mux
