#pragma once
// Whole messages waiting to be read, in order, with their byte count: one
// direction of a data channel as the program reads it. Any thread may push
// or close; one task reads.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "rt/event.hpp"
#include "rt/task.hpp"
#include "rt/waiter.hpp"

namespace vhb::transport_webrtc {

class MessageQueue {
 public:
  // False once closed (the message is dropped).
  bool push(std::vector<std::uint8_t> message);
  void close();
  // The sender has closed, but messages it sent before may still come:
  // webrtcbin reports a channel's close on the SCTP thread while its last
  // messages can still sit in the decoder's queue. The reader takes them
  // for `grace` more once it finds the queue empty, then the queue closes.
  void close_after(std::chrono::milliseconds grace);
  std::size_t bytes() const;
  // Set by close and close_after: the sending side has gone.
  rt::Event& ended() { return ended_; }
  // The next message's length, 0 once closed and empty; message_size when
  // it does not fit `buf` (it is lost).
  rt::Task<rt::IoResult<std::size_t>> read(std::span<std::uint8_t> buf);

 private:
  mutable std::mutex mutex_;
  std::deque<std::vector<std::uint8_t>> items_;
  std::size_t bytes_ = 0;
  bool closed_ = false;
  std::optional<std::chrono::milliseconds> grace_;
  rt::WaitList waiters_;
  rt::Event ended_;
};

// Completes once `queue`'s sender has gone, or after `limit`.
rt::Task<void> wait_ended(MessageQueue& queue, std::chrono::milliseconds limit);

}  // namespace vhb::transport_webrtc
