#pragma once
// A broadcast channel: every receiver sees every value sent after it
// subscribed, as long as it keeps up. The channel keeps at most `capacity`
// values, and only those some receiver has not read yet: a value every
// receiver has taken is dropped at once, so nothing a value holds outlives
// its readers. A receiver that fell further behind learns how many it missed
// and then continues with the oldest value still kept.
#include <cstdint>
#include <deque>
#include <map>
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
  // Senders on any thread (the trust store announces changes from its
  // worker-pool lane) and receivers on theirs.
  std::mutex mutex;
  std::size_t capacity;
  std::deque<T> values;
  std::uint64_t first_seq = 0;  // sequence number of values.front()
  std::size_t senders = 1;
  std::size_t receivers = 0;
  // How many receivers will read next at each sequence number.
  std::map<std::uint64_t, std::size_t> cursors;
  WaitList waiters;
  std::uint64_t next_seq() const { return first_seq + values.size(); }

  void add_cursor(std::uint64_t seq) { ++cursors[seq]; }
  void remove_cursor(std::uint64_t seq) {
    auto it = cursors.find(seq);
    if (it != cursors.end() && --it->second == 0) cursors.erase(it);
  }
  // Drops the values that no receiver will read any more.
  void trim() {
    const std::uint64_t oldest_needed = cursors.empty() ? next_seq() : cursors.begin()->first;
    while (!values.empty() && first_seq < oldest_needed) {
      values.pop_front();
      ++first_seq;
    }
  }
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
      move_to(s_->first_seq);
      return BroadcastError{BroadcastError::Kind::lagged, missed};
    }
    if (next_ < s_->next_seq()) {
      T v = s_->values[static_cast<std::size_t>(next_ - s_->first_seq)];
      move_to(next_ + 1);
      s_->trim();
      return v;
    }
    if (s_->senders == 0) return BroadcastError{BroadcastError::Kind::closed};
    return BroadcastError{BroadcastError::Kind::empty};
  }
  void move_to(std::uint64_t seq) {
    s_->remove_cursor(next_);
    next_ = seq;
    s_->add_cursor(next_);
  }
  void release() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    --s_->receivers;
    s_->remove_cursor(next_);
    s_->trim();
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
      // The slowest receivers lag; what they miss is dropped now.
      s_->values.pop_front();
      ++s_->first_seq;
    }
    s_->waiters.wake_all();
    return s_->receivers;
  }

  BroadcastReceiver<T> subscribe() const {
    std::lock_guard lock(s_->mutex);
    ++s_->receivers;
    s_->add_cursor(s_->next_seq());
    return BroadcastReceiver<T>(s_, s_->next_seq());
  }

  // How many values the channel holds now (unread by some receiver).
  std::size_t held() const {
    std::lock_guard lock(s_->mutex);
    return s_->values.size();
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
