#pragma once
// The traffic both processes of the TCP + multiplexer interop test put on a
// connection: streams opened by either side, and on each stream each side
// sends a known pseudo-random byte sequence (derived from the stream id and
// the sending side), ends its direction, and checks what it received by its
// length and BLAKE3 hash. Only small buffers are held, whatever the sizes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "rt/task.hpp"
#include "transport/transport.hpp"

namespace vhb::interop {

enum class Side : std::uint8_t { dialer, acceptor };

// Opens `count` streams and runs the traffic on each; gives how many failed.
// Streams are opened in waves that the peer's accept queue can hold: the next
// wave waits until the peer has answered on every stream of the last one.
rt::Task<std::size_t> open_streams_and_exchange(std::shared_ptr<transport::Connection> connection, Side me,
                                                std::size_t count, std::uint64_t size);

// Accepts `count` streams and runs the traffic on each; gives how many failed
// (a stream that could not be accepted counts as failed).
rt::Task<std::size_t> accept_streams_and_exchange(std::shared_ptr<transport::Connection> connection, Side me,
                                                  std::size_t count, std::uint64_t size);

}  // namespace vhb::interop
