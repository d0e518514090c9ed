/*
 * Keeps a payload and its heads in one allocation: heads are written backwards from the start of
 * the tail, so the payload bytes never move.
 */
#include "session/payload_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace vhb::session {

PayloadBuffer::PayloadBuffer(std::size_t record_head_room, std::size_t capacity)
    // Only bytes written into it are ever sent, so it needs no zero fill.
    : storage_(std::make_unique_for_overwrite<std::uint8_t[]>(kSessionHeadroom + record_head_room + capacity)),
      room_(kSessionHeadroom + record_head_room),
      capacity_(capacity),
      front_(room_),
      end_(room_) {}

PayloadBuffer& PayloadBuffer::operator=(PayloadBuffer&& other) noexcept {
  storage_ = std::move(other.storage_);
  room_ = std::exchange(other.room_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  front_ = std::exchange(other.front_, 0);
  end_ = std::exchange(other.end_, 0);
  return *this;
}

void PayloadBuffer::resize(std::size_t size) { end_ = room_ + std::min(size, capacity_); }

bool PayloadBuffer::prepend(std::span<const std::uint8_t> head) {
  // Comparing first keeps the unsigned subtraction from wrapping. With front_ at 80, a 4-byte head
  // moves it to 76.
  if (head.size() > front_) return false;
  front_ -= head.size();
  // An empty span may hold a null pointer, which memcpy must not be given.
  if (!head.empty()) std::memcpy(storage_.get() + front_, head.data(), head.size());
  return true;
}

}  // namespace vhb::session
