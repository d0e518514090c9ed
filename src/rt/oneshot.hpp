/*
 * Both ends share one mutex-guarded state, which oneshot() makes with both ends marked alive.
 * Sending, or dropping the sender, clears its flag and wakes the receiver, which then finds a
 * value or the end. Dropping the receiver wakes nobody, since a sender never waits: it learns of
 * this from is_closed() or a failed send().
 */
#pragma once
// One value from one sender to one receiver.
#include <memory>
#include <mutex>
#include <optional>

#include "rt/channel_error.hpp"
#include "rt/waiter.hpp"

namespace vhb::rt {

namespace detail {
template <class T>
struct OneshotState {
  // Sender and receiver may be on different threads, as with every channel here.
  std::mutex mutex;
  // Filled in the same locked step that clears sender_alive, so a value may be waiting when the
  // sender already counts as gone.
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  WaitList waiters;
};
}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneshotSender() { release(); }

  // Delivers the value; closed when the receiver is gone (the value is dropped).
  boost::system::result<void, ChannelError> send(T v) {
    if (!s_) return ChannelError::closed;
    // Leaves this sender spent: a second send() gives closed and the destructor finds nothing to
    // release. Declared before the lock, `s` keeps the mutex alive until it is unlocked.
    auto s = std::move(s_);
    std::lock_guard lock(s->mutex);
    s->sender_alive = false;
    if (!s->receiver_alive) return ChannelError::closed;
    s->value.emplace(std::move(v));
    s->waiters.wake_all();
    return {};
  }
  bool is_closed() const {
    if (!s_) return true;
    std::lock_guard lock(s_->mutex);
    return !s_->receiver_alive;
  }

 private:
  void release() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    s_->sender_alive = false;
    s_->waiters.wake_all();
  }
  std::shared_ptr<detail::OneshotState<T>> s_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneshotReceiver() { release(); }

  // Waits for the value; closed when the sender went away without sending.
  Task<boost::system::result<T, ChannelError>> recv(const CancellationToken& token = never_cancelled()) {
    for (;;) {
      std::unique_lock lock(s_->mutex);
      // Checked before sender_alive, which a successful send() has also cleared; the other order
      // would report closed and lose the value.
      if (s_->value) {
        T v = std::move(*s_->value);
        s_->value.reset();
        s_->sender_alive = false;
        co_return v;
      }
      if (!s_->sender_alive) co_return ChannelError::closed;
      auto st = co_await park(token, [&](const std::shared_ptr<Waiter>& w) {
        // Listed before the lock is let go, so a send() cannot slip in unseen between the checks
        // and the wait.
        s_->waiters.add(w);
        lock.unlock();
      });
      if (st == WaitStatus::cancelled) co_return ChannelError::cancelled;
    }
  }

  // Never waits: gives empty before send(), the value once after it, then closed.
  boost::system::result<T, ChannelError> take() {
    std::lock_guard lock(s_->mutex);
    if (s_->value) {
      T v = std::move(*s_->value);
      s_->value.reset();
      return v;
    }
    return s_->sender_alive ? ChannelError::empty : ChannelError::closed;
  }

 private:
  void release() {
    if (!s_) return;
    // Declared before the lock, so an unreceived value is destroyed after the mutex is released.
    std::optional<T> dropped;
    std::lock_guard lock(s_->mutex);
    s_->receiver_alive = false;
    dropped.swap(s_->value);
  }
  std::shared_ptr<detail::OneshotState<T>> s_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto s = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

}  // namespace vhb::rt
