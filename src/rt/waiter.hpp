#pragma once
// The one way a coroutine parks in this code base. Every primitive of src/rt
// (events, queues, semaphores, sleeps) is state under a mutex plus a list of
// parked waiters; a waiter ends exactly once: woken by its owner, cancelled by
// its token, or aborted through Asio's per-operation cancellation (the
// coroutine then sees boost::asio::error::operation_aborted as an exception).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "rt/cancellation.hpp"
#include "rt/task.hpp"

namespace vhb::rt {

enum class WaitStatus : std::uint8_t { ready, cancelled };

class Waiter : public std::enable_shared_from_this<Waiter> {
 public:
  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  ~Waiter();

  // Wakes the parked coroutine; false when the wait had ended already.
  bool wake();
  bool is_done() const;

  // Called once, outside every lock, when the wait ends other than by wake():
  // owners that hand something to a chosen waiter use it to pass it on.
  // Set it from the arm function, before the waiter is published anywhere.
  void on_abandon(std::function<void()> fn);

  struct Impl;

 protected:
  // Takes the waiter out of its context's list of parked waiters.
  void leave_service();

 public:
  // Set by park(), which makes the waiter and its state in one allocation.
  Impl* impl_ = nullptr;
};

// Parks the calling coroutine. `arm` runs exactly once, on this thread, while
// the coroutine is suspended: it registers the waiter wherever it will be woken
// from and releases any lock the caller held across the co_await. Gives ready
// when woken, cancelled when `token` fired first.
Task<WaitStatus> park(const CancellationToken& token, std::function<void(const std::shared_ptr<Waiter>&)> arm);

// One of several sources a task waits on at once (see first_ready.hpp): a
// queue's receiving end or an event, seen through two plain functions so
// that sources of any item type fit in one list. Both take the source's own
// lock. A default Watch is never ready: it keeps the place of a source that
// is absent, so that the places of the others stay what the caller numbered.
class Watch {
 public:
  using ReadyFn = bool (*)(void* source);
  // True when the source is ready now (nothing registered); otherwise `w` is
  // registered with it, to be woken when it may have become ready.
  using ArmFn = bool (*)(void* source, const std::shared_ptr<Waiter>& w);

  Watch() = default;
  Watch(void* source, ReadyFn ready, ArmFn arm) : source_(source), ready_(ready), arm_(arm) {}

  bool ready() const { return source_ != nullptr && ready_(source_); }
  bool arm(const std::shared_ptr<Waiter>& w) const { return source_ != nullptr && arm_(source_, w); }

 private:
  void* source_ = nullptr;
  ReadyFn ready_ = nullptr;
  ArmFn arm_ = nullptr;
};

// Waiters parked on one condition of an owner; the owner's mutex guards it.
class WaitList {
 public:
  void add(std::shared_ptr<Waiter> w);
  bool wake_one();  // wakes the oldest waiter still parked
  std::size_t wake_all();

 private:
  void sweep();
  std::size_t parked_entries() const { return waiters_.size() - head_; }
  // Oldest first from `head_`; a vector because an empty one allocates
  // nothing, and most lists (one per event, queue or pipe) stay empty.
  std::vector<std::shared_ptr<Waiter>> waiters_;
  std::size_t head_ = 0;
  std::size_t sweep_at_ = 16;
};

}  // namespace vhb::rt
