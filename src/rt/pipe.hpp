#pragma once
// An in-memory duplex byte pipe: two ends, each with a reader and a writer,
// and a bounded buffer per direction. Shutting down or dropping a writer ends
// the stream for the other end's reader (half-close); dropping a reader makes
// the other end's writes fail with broken_pipe.
#include <memory>
#include <utility>

#include "rt/byte_stream.hpp"

namespace vhb::rt {

struct PipeEnd {
  std::unique_ptr<AsyncReader> reader;
  std::unique_ptr<AsyncWriter> writer;
};

std::pair<PipeEnd, PipeEnd> duplex_pipe(std::size_t buffer_per_direction = 64 * 1024);

}  // namespace vhb::rt
