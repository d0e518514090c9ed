#pragma once
// A manual-reset event: set wakes every waiter and stays set until reset.
#include <mutex>
#include <span>
#include <optional>

#include "rt/waiter.hpp"

namespace vhb::rt {

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  bool is_set() const;
  Task<WaitStatus> wait(const CancellationToken& token = never_cancelled());

  // The event as one source of a wait on several (first_ready): ready while set.
  Watch watch() const;

 private:
  // set() comes from whatever thread the owner runs on (a cancel callback
  // runs on the cancelling thread) while waiters park on their own.
  mutable std::mutex mutex_;
  bool set_ = false;
  WaitList waiters_;
};

// Waits until one of the events is set; gives the index of the first set one
// (in list order), or nothing when the token fired first.
// (Pass a std::array: g++ 12 cannot keep a braced list alive across co_await.)
Task<std::optional<std::size_t>> wait_any(std::span<Event* const> events,
                                          const CancellationToken& token = never_cancelled());

}  // namespace vhb::rt
