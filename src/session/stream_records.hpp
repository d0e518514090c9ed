#pragma once
// The record layout of a session stream (see session_stream.hpp) and the
// buffers its two halves read and seal records in.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace vhb::session {

// The largest message, and the bytes of one record.
inline constexpr std::uint64_t kMaxMessageSize = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxRecordPlaintext = 65519;
inline constexpr std::size_t kMaxFirstRecordData = kMaxRecordPlaintext - 4;
inline constexpr std::size_t kRecordBufferSize = 65535;

// Bytes owned without a zero fill, and how many; empty once moved from.
struct OwnedBytes {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t capacity = 0;

  OwnedBytes() = default;
  OwnedBytes(OwnedBytes&& other) noexcept : bytes(std::move(other.bytes)), capacity(std::exchange(other.capacity, 0)) {}
  OwnedBytes& operator=(OwnedBytes&& other) noexcept {
    bytes = std::move(other.bytes);
    capacity = std::exchange(other.capacity, 0);
    return *this;
  }
};

// Room for one record: grown to the largest record the half has handled (at
// most one frame), then reused for every record, so that a stream that only
// carries small messages never holds a full-size buffer.
class RecordBuffer {
 public:
  // Room for at least `size` bytes; what the buffer held is not kept.
  std::uint8_t* reserve(std::size_t size);
  std::uint8_t* data() { return owned_.bytes.get(); }
  std::size_t capacity() const { return owned_.capacity; }

 private:
  OwnedBytes owned_;
};

// The message being read, grown as its records arrive and kept for the next
// message unless it grew past kKeptMessageBuffer, so that a stream of large
// messages does not allocate (and fault in) fresh memory for each of them.
class MessageBuffer {
 public:
  static constexpr std::size_t kKeptMessageBuffer = 2 * 1024 * 1024;

  // Room for at least `size` bytes, keeping the first `kept`; grown to twice
  // its capacity where that stays within `limit` (the message's length).
  std::uint8_t* reserve(std::size_t size, std::size_t kept, std::size_t limit);
  std::uint8_t* data() { return owned_.bytes.get(); }
  std::size_t capacity() const { return owned_.capacity; }
  // Lets go of a buffer too large to keep between messages.
  void trim();

 private:
  OwnedBytes owned_;
};

}  // namespace vhb::session
