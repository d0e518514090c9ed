#pragma once
// A latest-value channel: the sender replaces one value, receivers see only
// the newest. Each send bumps the version; a receiver waits until the version
// moves past the one it saw last. The channel closes with its last sender
// (receivers then see `closed` once they have the newest value). Nothing
// queues, so a slow receiver skips values instead of holding them.
#include <boost/system/result.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "rt/waiter.hpp"

namespace vhb::rt {

enum class FrameChannelError : std::uint8_t { closed, cancelled };

namespace detail {
template <class T>
struct FrameChannelState {
  // The sender may run on another thread than the receivers: the camera's
  // GStreamer streaming thread sends, the network thread receives.
  std::mutex mutex;
  std::optional<T> value;
  std::uint64_t version = 0;  // 0: nothing sent yet
  std::size_t senders = 1;
  std::size_t receivers = 0;
  WaitList waiters;
};
}  // namespace detail

template <class T>
class FrameReceiver {
 public:
  FrameReceiver() = default;
  FrameReceiver(std::shared_ptr<detail::FrameChannelState<T>> s, std::uint64_t seen) : s_(std::move(s)), seen_(seen) {}
  FrameReceiver(FrameReceiver&& o) noexcept : s_(std::move(o.s_)), seen_(o.seen_) {}
  FrameReceiver& operator=(FrameReceiver&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
      seen_ = o.seen_;
    }
    return *this;
  }
  FrameReceiver(const FrameReceiver&) = delete;
  FrameReceiver& operator=(const FrameReceiver&) = delete;
  ~FrameReceiver() { release(); }

  bool valid() const { return s_ != nullptr; }
  std::uint64_t seen_version() const { return seen_; }

  // The newest value once it is newer than the last one taken here.
  Task<boost::system::result<T, FrameChannelError>> changed(const CancellationToken& token = never_cancelled()) {
    for (;;) {
      std::unique_lock lock(s_->mutex);
      if (s_->version > seen_ && s_->value) {
        seen_ = s_->version;
        co_return *s_->value;
      }
      if (s_->senders == 0) co_return FrameChannelError::closed;
      auto st = co_await park(token, [&](const std::shared_ptr<Waiter>& w) {
        s_->waiters.add(w);
        lock.unlock();
      });
      if (st == WaitStatus::cancelled) co_return FrameChannelError::cancelled;
    }
  }

  // The current value, if any, without waiting; marks it seen.
  std::optional<T> borrow() {
    std::lock_guard lock(s_->mutex);
    seen_ = s_->version;
    return s_->value;
  }

 private:
  void release() {
    if (!s_) return;
    // The last handle frees the state, its mutex with it: only once unlocked.
    const auto gone = std::move(s_);
    std::lock_guard lock(gone->mutex);
    --gone->receivers;
  }
  std::shared_ptr<detail::FrameChannelState<T>> s_;
  std::uint64_t seen_ = 0;
};

template <class T>
class FrameSender {
 public:
  FrameSender() : s_(std::make_shared<detail::FrameChannelState<T>>()) {}
  FrameSender(const FrameSender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard lock(s_->mutex);
      ++s_->senders;
    }
  }
  FrameSender(FrameSender&& o) noexcept : s_(std::move(o.s_)) {}
  FrameSender& operator=(FrameSender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~FrameSender() { reset(); }

  bool valid() const { return s_ != nullptr; }

  // Replaces the value and wakes every waiting receiver; gives the new version.
  std::uint64_t send(T v) {
    std::lock_guard lock(s_->mutex);
    s_->value = std::move(v);
    ++s_->version;
    s_->waiters.wake_all();
    return s_->version;
  }

  // A receiver that waits for the next value sent from now on.
  FrameReceiver<T> subscribe() const {
    std::lock_guard lock(s_->mutex);
    ++s_->receivers;
    return FrameReceiver<T>(s_, s_->version);
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(s_->mutex);
    return s_->receivers;
  }
  std::uint64_t version() const {
    std::lock_guard lock(s_->mutex);
    return s_->version;
  }

  // Drops this sender; the last one closes the channel.
  void reset() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mutex);
      if (--s_->senders == 0) s_->waiters.wake_all();
    }
    s_.reset();
  }

 private:
  std::shared_ptr<detail::FrameChannelState<T>> s_;
};

}  // namespace vhb::rt
