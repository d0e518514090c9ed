#pragma once
// The byte-stream halves that pipes, sockets and transport streams share.
// A read of 0 bytes into a non-empty buffer means the end of the stream.
// Waiting reads and writes stop when their task is aborted (per-operation
// cancellation); the _cancellable forms stop when a token fires too.
#include <cstdint>
#include <span>

#include "rt/bytes.hpp"
#include "rt/cancellation.hpp"
#include "rt/task.hpp"

namespace vhb::rt {

class AsyncReader {
 public:
  virtual ~AsyncReader() = default;
  virtual Task<IoResult<std::size_t>> read_some(std::span<std::uint8_t> buf) = 0;
  // read_some that ends with boost::asio::error::operation_aborted once
  // `token` fires. By default the read runs as a task of its own raced
  // against the token; readers whose wait can watch the token do without the
  // task, which on a connection's hot path costs more than the read.
  virtual Task<IoResult<std::size_t>> read_some_cancellable(std::span<std::uint8_t> buf,
                                                            const CancellationToken& token);
};

class AsyncWriter {
 public:
  virtual ~AsyncWriter() = default;
  virtual Task<IoResult<std::size_t>> write_some(std::span<const std::uint8_t> buf) = 0;
  // write_some of bytes the writer may keep by reference rather than copy
  // (a multiplexed stream queues slices of them as its frames).
  virtual Task<IoResult<std::size_t>> write_some_shared(const Bytes& bytes) { return write_some(bytes.span()); }
  virtual Task<IoResult<void>> flush() = 0;
  // write_some and flush that end with boost::asio::error::operation_aborted
  // once `token` fires (as read_some_cancellable).
  virtual Task<IoResult<std::size_t>> write_some_cancellable(std::span<const std::uint8_t> buf,
                                                             const CancellationToken& token);
  virtual Task<IoResult<void>> flush_cancellable(const CancellationToken& token);
  // Ends this direction: the peer reads the end of the stream.
  virtual Task<IoResult<void>> shutdown() = 0;
};

// Fills `buf` completely; an end of stream before that is boost::asio::error::eof.
Task<IoResult<void>> read_exact(AsyncReader& r, std::span<std::uint8_t> buf);
// Writes all of `buf`.
Task<IoResult<void>> write_all(AsyncWriter& w, std::span<const std::uint8_t> buf);
// Writes all of `buf` unless `token` fires first (boost::asio::error::operation_aborted).
Task<IoResult<void>> write_all(AsyncWriter& w, std::span<const std::uint8_t> buf, const CancellationToken& token);

}  // namespace vhb::rt
