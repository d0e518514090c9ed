#pragma once
// Multi-producer, single-consumer queues, bounded or unbounded. Senders may
// live on any thread. The queue closes for the receiver when every sender is
// gone (after what was queued has been received), and for senders when the
// receiver is gone or closes it.
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "rt/channel_error.hpp"
#include "rt/waiter.hpp"

namespace vhb::rt {

namespace detail {
template <class T>
struct MpscState {
  explicit MpscState(std::size_t cap) : capacity(cap) {}
  // Senders on any thread (worker-pool jobs, the mDNS thread, test threads)
  // and the receiving task on its executor.
  std::mutex mutex;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
  bool closed = false;  // closed by the receiver
  WaitList recv_waiters;
  WaitList send_waiters;
  WaitList closed_waiters;  // senders waiting for the receiver to go

  // Under `mutex`: a recv() now would not wait.
  bool receivable() const { return !items.empty() || senders == 0 || closed; }
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::MpscState<T>> s) : s_(std::move(s)) {}
  Sender(const Sender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard lock(s_->mutex);
      ++s_->senders;
    }
  }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { release(); }

  // Drops this sender now (as destruction would).
  void reset() {
    release();
    s_.reset();
  }
  bool valid() const { return s_ != nullptr; }

  // Queues without waiting; `v` is left untouched unless it was queued.
  boost::system::result<void, ChannelError> offer(T&& v) {
    std::lock_guard lock(s_->mutex);
    if (s_->closed || !s_->receiver_alive) return ChannelError::closed;
    if (s_->items.size() >= s_->capacity) return ChannelError::full;
    s_->items.push_back(std::move(v));
    s_->recv_waiters.wake_one();
    return {};
  }

  // Waits for room, then queues.
  Task<boost::system::result<void, ChannelError>> send(T v, const CancellationToken& token = never_cancelled()) {
    for (;;) {
      std::unique_lock lock(s_->mutex);
      if (s_->closed || !s_->receiver_alive) co_return ChannelError::closed;
      if (s_->items.size() < s_->capacity) {
        s_->items.push_back(std::move(v));
        s_->recv_waiters.wake_one();
        // Room may remain for another waiting sender.
        if (s_->items.size() < s_->capacity) s_->send_waiters.wake_one();
        co_return boost::system::result<void, ChannelError>();
      }
      auto st = co_await park(token, [&](const std::shared_ptr<Waiter>& w) {
        s_->send_waiters.add(w);
        lock.unlock();
      });
      if (st == WaitStatus::cancelled) co_return ChannelError::cancelled;
    }
  }

  bool is_closed() const {
    std::lock_guard lock(s_->mutex);
    return s_->closed || !s_->receiver_alive;
  }

  // Waits until the receiver is gone or has closed the queue.
  Task<WaitStatus> closed(const CancellationToken& token = never_cancelled()) const {
    for (;;) {
      std::unique_lock lock(s_->mutex);
      if (s_->closed || !s_->receiver_alive) co_return WaitStatus::ready;
      auto st = co_await park(token, [&](const std::shared_ptr<Waiter>& w) {
        s_->closed_waiters.add(w);
        lock.unlock();
      });
      if (st == WaitStatus::cancelled) co_return st;
    }
  }

 private:
  void release() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    if (--s_->senders == 0) s_->recv_waiters.wake_all();
  }
  std::shared_ptr<detail::MpscState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::MpscState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  bool valid() const { return s_ != nullptr; }

  // Waits for the next value; closed once the queue is empty and closed.
  Task<boost::system::result<T, ChannelError>> recv(const CancellationToken& token = never_cancelled()) {
    for (;;) {
      std::unique_lock lock(s_->mutex);
      if (!s_->items.empty()) co_return pop(lock);
      if (s_->senders == 0 || s_->closed) co_return ChannelError::closed;
      auto st = co_await park(token, [&](const std::shared_ptr<Waiter>& w) {
        s_->recv_waiters.add(w);
        lock.unlock();
      });
      if (st == WaitStatus::cancelled) co_return ChannelError::cancelled;
    }
  }

  // Takes the next value without waiting.
  boost::system::result<T, ChannelError> take() {
    std::unique_lock lock(s_->mutex);
    if (!s_->items.empty()) return pop(lock);
    if (s_->senders == 0 || s_->closed) return ChannelError::closed;
    return ChannelError::empty;
  }

  // Refuses further values; those already queued can still be received.
  void close() {
    std::lock_guard lock(s_->mutex);
    s_->closed = true;
    s_->send_waiters.wake_all();
    s_->closed_waiters.wake_all();
    s_->recv_waiters.wake_all();
  }

  std::size_t size() const {
    std::lock_guard lock(s_->mutex);
    return s_->items.size();
  }

  // This end as one source of a wait on several (first_ready): ready when a
  // value is queued or the queue is closed, that is when take() would not
  // give `empty`. Valid while this end lives; an invalid end is never ready.
  Watch watch() const {
    if (!s_) return Watch();
    using State = detail::MpscState<T>;
    return Watch(
        s_.get(),
        [](void* p) {
          auto& s = *static_cast<State*>(p);
          std::lock_guard lock(s.mutex);
          return s.receivable();
        },
        [](void* p, const std::shared_ptr<Waiter>& w) {
          auto& s = *static_cast<State*>(p);
          std::lock_guard lock(s.mutex);
          if (s.receivable()) return true;
          s.recv_waiters.add(w);
          return false;
        });
  }

 private:
  T pop(std::unique_lock<std::mutex>&) {
    T v = std::move(s_->items.front());
    s_->items.pop_front();
    s_->send_waiters.wake_one();
    return v;
  }
  void release() {
    if (!s_) return;
    std::deque<T> dropped;  // values are destroyed outside the lock
    std::lock_guard lock(s_->mutex);
    s_->receiver_alive = false;
    dropped.swap(s_->items);
    s_->send_waiters.wake_all();
    s_->closed_waiters.wake_all();
  }
  std::shared_ptr<detail::MpscState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto s = std::make_shared<detail::MpscState<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  return channel<T>(std::numeric_limits<std::size_t>::max());
}

}  // namespace vhb::rt
