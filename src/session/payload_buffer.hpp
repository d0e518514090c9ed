#pragma once
// A payload laid out for the in-place send (SessionStreamWriter::
// send_payload_in_place): its bytes lie behind room for every head written in
// front of them (the payload record's own head, the envelope's and the record
// length), so that bytes a caller reads, such as a file's chunk, are sealed
// straight from where they were read instead of being copied into a record,
// then into an envelope, then into the first frame.
//
// Use:
//   PayloadBuffer buffer(kMyRecordHeadMax, capacity);
//   read up to `capacity` bytes into buffer.tail(), then buffer.resize(n);
//   buffer.prepend(session::encode_payload_head(MyRecord{}, n));
//   co_await writer.send_payload_in_place(type, buffer);
//   buffer.clear();  // ready for the next payload, its storage kept
// The bytes on the wire are those of send_payload with the same payload.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace vhb::session {

class PayloadBuffer {
 public:
  // What the session's own heads take in front of a payload: the 4-byte
  // message length and the envelope's head (at most 68 bytes).
  static constexpr std::size_t kSessionHeadroom = 80;

  PayloadBuffer() = default;
  // Room for `capacity` payload bytes behind room for `record_head_room`
  // bytes of the caller's heads and the session's.
  PayloadBuffer(std::size_t record_head_room, std::size_t capacity);
  // A buffer moved from is empty, without room.
  PayloadBuffer(PayloadBuffer&& other) noexcept { *this = std::move(other); }
  PayloadBuffer& operator=(PayloadBuffer&& other) noexcept;

  // Where the payload's own bytes go: `capacity` bytes, not zero-filled.
  std::span<std::uint8_t> tail() { return {storage_.get() + room_, capacity_}; }
  std::span<const std::uint8_t> tail() const { return {storage_.get() + room_, capacity_}; }
  // The payload's own bytes are the first `size` bytes of the tail (at most
  // its capacity).
  void resize(std::size_t size);
  // Writes `head` directly in front of what the payload holds so far; false
  // (and nothing written) when the room in front is too small.
  bool prepend(std::span<const std::uint8_t> head);
  // The payload with everything written in front of it.
  std::span<const std::uint8_t> bytes() const { return {storage_.get() + front_, end_ - front_}; }
  std::size_t size() const { return end_ - front_; }
  std::size_t capacity() const { return capacity_; }
  // How many bytes may still be written in front.
  std::size_t headroom() const { return front_; }
  // Empty again, with all the room in front: ready for the next payload.
  void clear() { front_ = end_ = room_; }

 private:
  std::unique_ptr<std::uint8_t[]> storage_;
  std::size_t room_ = 0;      // where the tail starts
  std::size_t capacity_ = 0;  // the tail's length
  std::size_t front_ = 0;     // the first byte of the payload with its heads
  std::size_t end_ = 0;
};

}  // namespace vhb::session
