/*
 * Holds one direction's messages under one mutex: senders push and wake the reader, which takes
 * them one by one and parks when there are none. Queued messages outlive a close, since read looks
 * at the flags only once the queue is empty.
 */
#include "transport_webrtc/message_queue.hpp"

#include <boost/asio/error.hpp>
#include <algorithm>

#include "rt/deadline.hpp"
#include "rt/sleep.hpp"

namespace vhb::transport_webrtc {

bool MessageQueue::push(std::vector<std::uint8_t> message) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  bytes_ += message.size();
  items_.push_back(std::move(message));
  waiters_.wake_all();
  return true;
}

void MessageQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    waiters_.wake_all();
  }
  ended_.set();
}

void MessageQueue::close_after(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(mutex_);
    // The first grace stands, and a closed queue stays closed.
    if (closed_ || grace_) return;
    grace_ = grace;
    waiters_.wake_all();
  }
  ended_.set();
}

std::size_t MessageQueue::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

rt::Task<rt::IoResult<std::size_t>> MessageQueue::read(std::span<std::uint8_t> buf) {
  for (;;) {
    std::unique_lock lock(mutex_);
    if (!items_.empty()) {
      auto msg = std::move(items_.front());
      items_.pop_front();
      // Taken off before the size check: a message too big for `buf` is gone and no longer
      // counted.
      bytes_ -= msg.size();
      if (msg.size() > buf.size()) co_return make_error_code(boost::asio::error::message_size);
      std::copy(msg.begin(), msg.end(), buf.begin());
      co_return msg.size();
    }
    if (closed_) co_return std::size_t{0};
    if (grace_) {
      const auto grace = *grace_;
      lock.unlock();
      // Slept without the lock, so pushes still succeed until closed_ is set.
      co_await rt::sleep_for(grace);
      std::lock_guard closing(mutex_);
      closed_ = true;  // what came meanwhile is still read above
      continue;
    }
    co_await rt::park(rt::never_cancelled(), [&](const std::shared_ptr<rt::Waiter>& w) {
      // Added under the lock that saw the queue empty, so no push can slip in before the waiter is
      // listed.
      waiters_.add(w);
      lock.unlock();
    });
  }
}

rt::Task<void> wait_ended(MessageQueue& queue, std::chrono::milliseconds limit) {
  auto waiting = rt::with_deadline(rt::never_cancelled(), limit, queue.ended().wait());
  (void)co_await std::move(waiting);
}

}  // namespace vhb::transport_webrtc
