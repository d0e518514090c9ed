/*
 * Supplies the process's current time and its timers through one replaceable clock pointer. Free
 * functions read whichever clock is installed; the system clock hands timers to Asio, while the
 * test clock keeps them in a map ordered by due time and posts them when virtual time reaches
 * them. In both cases callbacks run through the executor given to schedule(), and a cancelled one
 * is dropped.
 */
#include "rt/clock.hpp"

#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <vector>

namespace vhb::rt {

namespace {

SystemClock& system_clock_instance() {
  static SystemClock c;
  return c;
}

std::atomic<Clock*>& current_clock() {
  static std::atomic<Clock*> c{&system_clock_instance()};
  return c;
}

class SteadyTimer final : public ScheduledTimer, public std::enable_shared_from_this<SteadyTimer> {
 public:
  SteadyTimer(Executor ex, Instant when) : timer_(std::move(ex), when) {}
  void start(std::function<void()> fire) {
    // The handler owns the timer, so the wait goes on even if the caller discards the pointer
    // schedule() returned. This needs an existing shared_ptr, which is why it cannot happen in the
    // constructor.
    timer_.async_wait([self = shared_from_this(), fire = std::move(fire)](boost::system::error_code ec) {
      if (!ec) fire();
    });
  }
  void cancel() override {
    // Asio timers are not thread-safe: cancel on the timer's own executor,
    // at once when called there (the usual case: a race that has been
    // decided), without a trip through the queue.
    boost::asio::dispatch(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
  }

 private:
  boost::asio::steady_timer timer_;
};

}  // namespace

Clock& clock() { return *current_clock().load(std::memory_order_acquire); }

std::uint64_t unix_time_ms() {
  auto since = clock().wall_now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A wall time before 1970 gives 0 instead of wrapping to a huge unsigned number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t unix_time_s() { return unix_time_ms() / 1000; }

Instant SystemClock::now() const { return std::chrono::steady_clock::now(); }
WallTime SystemClock::wall_now() const { return std::chrono::system_clock::now(); }

std::shared_ptr<ScheduledTimer> SystemClock::schedule(Executor ex, Instant when, std::function<void()> fire) {
  auto t = std::make_shared<SteadyTimer>(std::move(ex), when);
  t->start(std::move(fire));
  return t;
}

struct TestClock::Entry final : ScheduledTimer {
  Executor ex;
  std::function<void()> fire;
  std::atomic<bool> cancelled{false};
  void cancel() override { cancelled = true; }
};

TestClock::TestClock()
    // An arbitrary but fixed start, far from zero so subtraction never underflows.
    : now_(Instant{} + std::chrono::hours(24 * 365)),
      wall_base_(std::chrono::system_clock::time_point{} + std::chrono::milliseconds(1'765'000'000'000)),
      mono_base_(now_) {}

Instant TestClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

WallTime TestClock::wall_now() const {
  std::lock_guard lock(mutex_);
  // Wall time is the last set value plus the virtual time passed since: after set_wall(t) and
  // advance(3 s) it reads t + 3 s.
  return wall_base_ + std::chrono::duration_cast<WallTime::duration>(now_ - mono_base_);
}

void TestClock::set_wall(WallTime t) {
  std::lock_guard lock(mutex_);
  wall_base_ = t;
  mono_base_ = now_;
}

std::shared_ptr<ScheduledTimer> TestClock::schedule(Executor ex, Instant when, std::function<void()> fire) {
  auto e = std::make_shared<Entry>();
  e->ex = std::move(ex);
  e->fire = std::move(fire);
  std::unique_lock lock(mutex_);
  // Drop cancelled entries now and then so long tests do not accumulate them.
  if (entries_.size() > 64 && entries_.size() % 64 == 0) {
    std::erase_if(entries_, [](const auto& kv) { return kv.second->cancelled.load(); });
  }
  // The sequence number keeps callbacks due at the same instant in the order they were scheduled.
  entries_.emplace(std::pair{when, next_seq_++}, e);
  fire_due(lock);
  return e;
}

// Takes the lock held and returns with it held, but releases it while posting, so callers must
// look at entries_ afresh afterwards. Cancellation is tested again inside the posted handler
// because it may come while that handler is queued.
void TestClock::fire_due(std::unique_lock<std::mutex>& lock) {
  std::vector<std::shared_ptr<Entry>> due;
  while (!entries_.empty() && entries_.begin()->first.first <= now_) {
    due.push_back(std::move(entries_.begin()->second));
    entries_.erase(entries_.begin());
  }
  lock.unlock();
  for (auto& e : due) {
    if (e->cancelled) continue;
    boost::asio::post(e->ex, [e] {
      if (!e->cancelled) e->fire();
    });
  }
  lock.lock();
}

void TestClock::advance(Duration d) {
  std::unique_lock lock(mutex_);
  const Instant target = now_ + d;
  // Step through each due time so that callbacks see the time they asked for.
  while (!entries_.empty() && entries_.begin()->first.first <= target) {
    // Time never steps back here. With entries due in 10 s and 20 s, advance(15 s) stops at 10 s,
    // posts the first, then ends at 15 s with the second still pending.
    now_ = std::max(now_, entries_.begin()->first.first);
    fire_due(lock);
  }
  now_ = target;
}

bool TestClock::advance_to_next() {
  std::unique_lock lock(mutex_);
  while (!entries_.empty() && entries_.begin()->second->cancelled) entries_.erase(entries_.begin());
  if (entries_.empty()) return false;
  now_ = std::max(now_, entries_.begin()->first.first);
  fire_due(lock);
  return true;
}

std::size_t TestClock::pending() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (auto& [k, e] : entries_) n += e->cancelled ? 0 : 1;
  return n;
}

// Nested scopes must end in reverse order, since each puts back the clock it found.
ScopedClock::ScopedClock(Clock& c) : previous_(current_clock().exchange(&c)) {}
ScopedClock::~ScopedClock() { current_clock().store(previous_); }

}  // namespace vhb::rt
