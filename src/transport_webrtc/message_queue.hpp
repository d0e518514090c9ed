#pragma once
// Whole messages waiting to be read, in order, with their byte count: one
// direction of a data channel as the program reads it. Any thread may push
// or close; one task reads.
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "rt/task.hpp"
#include "rt/waiter.hpp"

namespace vhb::transport_webrtc {

class MessageQueue {
 public:
  // False once closed (the message is dropped).
  bool push(std::vector<std::uint8_t> message);
  void close();
  std::size_t bytes() const;
  // The next message's length, 0 once closed and empty; message_size when
  // it does not fit `buf` (it is lost).
  rt::Task<rt::IoResult<std::size_t>> read(std::span<std::uint8_t> buf);

 private:
  mutable std::mutex mutex_;
  std::deque<std::vector<std::uint8_t>> items_;
  std::size_t bytes_ = 0;
  bool closed_ = false;
  rt::WaitList waiters_;
};

}  // namespace vhb::transport_webrtc
