/*
 * Supplies the memory a session stream reads and seals records in: one buffer holds a single
 * record and is overwritten by the next, the other gathers a message across records and so must
 * carry its bytes along when it grows. Both replace their block on growth, which invalidates
 * pointers taken earlier.
 */
#include "session/stream_records.hpp"

#include <algorithm>
#include <cstring>

#include "session/record_io.hpp"

namespace vhb::session {

namespace {

constexpr std::size_t kSmallestRecordBuffer = 512;
constexpr std::size_t kLargestRecordBuffer = kFrameHeaderSize + kRecordBufferSize;

}  // namespace

std::uint8_t* RecordBuffer::reserve(std::size_t size) {
  // Doubling and the 512-byte floor keep small size increases from allocating again: a first
  // request of 71 bytes gets 512, a later one of 600 gets 1024. The cap is applied last, so `size`
  // must not exceed one frame.
  if (size > owned_.capacity) {
    // Only bytes written into it are ever read back, so it needs no zero fill.
    const std::size_t grown =
        std::min(std::max({size, 2 * owned_.capacity, kSmallestRecordBuffer}), kLargestRecordBuffer);
    owned_.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
    owned_.capacity = grown;
  }
  return owned_.bytes.get();
}

std::uint8_t* MessageBuffer::reserve(std::size_t size, std::size_t kept, std::size_t limit) {
  if (size > owned_.capacity) {
    // `limit` stops the doubling, not the request itself: with capacity 65515, size 131034 and
    // limit 300001, doubling gives 131030, so the request wins.
    const std::size_t grown = std::max(size, std::min(2 * owned_.capacity, limit));
    auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
    // The first call has no old block, and memcpy must not be given a null pointer even for zero
    // bytes.
    if (kept != 0) std::memcpy(bytes.get(), owned_.bytes.get(), kept);
    owned_.bytes = std::move(bytes);
    owned_.capacity = grown;
  }
  return owned_.bytes.get();
}

void MessageBuffer::trim() {
  // A capacity of exactly kKeptMessageBuffer is kept. After a release data() is null and the next
  // reserve() starts from nothing.
  if (owned_.capacity > kKeptMessageBuffer) owned_ = OwnedBytes();
}

}  // namespace vhb::session
