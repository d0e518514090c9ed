#pragma once
// A broadcast channel: every receiver sees every value sent after it
// subscribed, as long as it keeps up. The channel keeps the last `capacity`
// values; a receiver that fell further behind learns how many it missed and
// then continues with the oldest value still kept.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "rt/waiter.hpp"

namespace vhb::rt {

struct BroadcastError {
  enum class Kind : std::uint8_t { lagged, closed, cancelled, empty };
  Kind kind;
  std::uint64_t missed = 0;  // for lagged
  bool operator==(const BroadcastError&) const = default;
};

namespace detail {
template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::size_t capacity;
  std::deque<T> values;
  std::uint64_t first_seq = 0;  // sequence number of values.front()
  std::size_t senders = 1;
  std::size_t receivers = 0;
  WaitList waiters;
  std::uint64_t next_seq() const { return first_seq + values.size(); }
};
}  // namespace detail

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver() = default;
  BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> s, std::uint64_t next) : s_(std::move(s)), next_(next) {}
  BroadcastReceiver(BroadcastReceiver&& o) noexcept : s_(std::move(o.s_)), next_(o.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
      next_ = o.next_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { release(); }

  bool valid() const { return s_ != nullptr; }

  Task<boost::system::result<T, BroadcastError>> recv(const CancellationToken& token = never_cancelled()) {
    for (;;) {
      std::unique_lock lock(s_->mutex);
      auto r = take_locked();
      if (r || r.error().kind != BroadcastError::Kind::empty) co_return r;
      auto st = co_await park(token, [&](const std::shared_ptr<Waiter>& w) {
        s_->waiters.add(w);
        lock.unlock();
      });
      if (st == WaitStatus::cancelled) co_return BroadcastError{BroadcastError::Kind::cancelled};
    }
  }

  boost::system::result<T, BroadcastError> try_recv() {
    std::lock_guard lock(s_->mutex);
    return take_locked();
  }

 private:
  boost::system::result<T, BroadcastError> take_locked() {
    if (next_ < s_->first_seq) {
      const std::uint64_t missed = s_->first_seq - next_;
      next_ = s_->first_seq;
      return BroadcastError{BroadcastError::Kind::lagged, missed};
    }
    if (next_ < s_->next_seq()) {
      T v = s_->values[static_cast<std::size_t>(next_ - s_->first_seq)];
      ++next_;
      return v;
    }
    if (s_->senders == 0) return BroadcastError{BroadcastError::Kind::closed};
    return BroadcastError{BroadcastError::Kind::empty};
  }
  void release() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    --s_->receivers;
  }
  std::shared_ptr<detail::BroadcastState<T>> s_;
  std::uint64_t next_ = 0;
};

template <class T>
class BroadcastSender {
 public:
  BroadcastSender() = default;
  explicit BroadcastSender(std::size_t capacity)
      : s_(std::make_shared<detail::BroadcastState<T>>(capacity == 0 ? 1 : capacity)) {}
  BroadcastSender(const BroadcastSender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard lock(s_->mutex);
      ++s_->senders;
    }
  }
  BroadcastSender(BroadcastSender&& o) noexcept : s_(std::move(o.s_)) {}
  BroadcastSender& operator=(BroadcastSender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~BroadcastSender() { release(); }

  // Sends to the current receivers; gives how many there are (0: the value is dropped).
  std::size_t send(T v) {
    std::lock_guard lock(s_->mutex);
    if (s_->receivers == 0) return 0;
    s_->values.push_back(std::move(v));
    if (s_->values.size() > s_->capacity) {
      s_->values.pop_front();
      ++s_->first_seq;
    }
    s_->waiters.wake_all();
    return s_->receivers;
  }

  BroadcastReceiver<T> subscribe() const {
    std::lock_guard lock(s_->mutex);
    ++s_->receivers;
    return BroadcastReceiver<T>(s_, s_->next_seq());
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(s_->mutex);
    return s_->receivers;
  }

 private:
  void release() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    if (--s_->senders == 0) s_->waiters.wake_all();
  }
  std::shared_ptr<detail::BroadcastState<T>> s_;
};

}  // namespace vhb::rt
