#pragma once
// Time as the system sees it. Production uses the steady and wall clocks; tests
// install a TestClock so that behaviour which waits 15 s or 2 min runs at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "rt/task.hpp"

namespace vhb::rt {

using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// A scheduled callback; cancel() is best effort and may race with the firing.
class ScheduledTimer {
 public:
  virtual ~ScheduledTimer() = default;
  virtual void cancel() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  virtual WallTime wall_now() const = 0;
  // Calls `fire` once on `ex` when `when` has come, unless cancelled first.
  virtual std::shared_ptr<ScheduledTimer> schedule(Executor ex, Instant when, std::function<void()> fire) = 0;
};

// The clock in use now (the system clock unless a ScopedClock installed another).
Clock& clock();

// Milliseconds and whole seconds since 1970 by the current clock's wall time.
std::uint64_t unix_time_ms();
std::uint64_t unix_time_s();

class SystemClock final : public Clock {
 public:
  Instant now() const override;
  WallTime wall_now() const override;
  std::shared_ptr<ScheduledTimer> schedule(Executor ex, Instant when, std::function<void()> fire) override;
};

// Virtual time that moves only when a test says so. Thread-safe.
class TestClock final : public Clock {
 public:
  TestClock();
  Instant now() const override;
  WallTime wall_now() const override;
  std::shared_ptr<ScheduledTimer> schedule(Executor ex, Instant when, std::function<void()> fire) override;

  // Moves time forward, firing (posting) every callback that falls due, in order.
  void advance(Duration d);
  // Moves time to the earliest pending callback and fires what is due; false when none.
  bool advance_to_next();
  void set_wall(WallTime t);
  std::size_t pending() const;

 private:
  struct Entry;
  void fire_due(std::unique_lock<std::mutex>& lock);
  // The test thread moves time while tasks on the contexts' threads schedule
  // timers and worker-pool jobs read the time.
  mutable std::mutex mutex_;
  Instant now_;
  WallTime wall_base_;
  Instant mono_base_;
  std::uint64_t next_seq_ = 0;
  std::multimap<std::pair<Instant, std::uint64_t>, std::shared_ptr<Entry>> entries_;
};

// Installs a clock for its lifetime (tests only; not thread-safe against running tasks).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& c);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace vhb::rt
