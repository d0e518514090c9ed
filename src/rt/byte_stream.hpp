#pragma once
// The byte-stream halves that pipes, sockets and transport streams share.
// A read of 0 bytes into a non-empty buffer means the end of the stream.
// Waiting reads and writes stop when their task is aborted (per-operation
// cancellation); race them against a token with rt::with_cancel.
#include <cstdint>
#include <span>

#include "rt/bytes.hpp"
#include "rt/task.hpp"

namespace vhb::rt {

class AsyncReader {
 public:
  virtual ~AsyncReader() = default;
  virtual Task<IoResult<std::size_t>> read_some(std::span<std::uint8_t> buf) = 0;
};

class AsyncWriter {
 public:
  virtual ~AsyncWriter() = default;
  virtual Task<IoResult<std::size_t>> write_some(std::span<const std::uint8_t> buf) = 0;
  // write_some of bytes the writer may keep by reference rather than copy
  // (a multiplexed stream queues slices of them as its frames).
  virtual Task<IoResult<std::size_t>> write_some_shared(const Bytes& bytes) { return write_some(bytes.span()); }
  virtual Task<IoResult<void>> flush() = 0;
  // Ends this direction: the peer reads the end of the stream.
  virtual Task<IoResult<void>> shutdown() = 0;
};

// Fills `buf` completely; an end of stream before that is boost::asio::error::eof.
Task<IoResult<void>> read_exact(AsyncReader& r, std::span<std::uint8_t> buf);
// Writes all of `buf`.
Task<IoResult<void>> write_all(AsyncWriter& w, std::span<const std::uint8_t> buf);

}  // namespace vhb::rt
