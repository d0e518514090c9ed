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
