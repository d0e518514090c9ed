/*
 * Checks the counting semaphore and the async mutex: service in arrival order, cancelled and
 * closed waits, and how permits come back. The tests take permits up front, spawn acquirers and
 * poll the context so that each is parked before the next step. They then release, cancel or
 * close, and look at which tasks finished. A permit moved into a test's vector stays held until
 * that vector is cleared.
 */
#include "rt/semaphore.hpp"

#include <gtest/gtest.h>

#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "rt_test_support.hpp"

namespace vhb::rt {
namespace {

using SemaphoreTest = RtTest;

Task<void> take_and_record(Semaphore& sem, std::size_t n, int id, std::vector<int>& order,
                           std::vector<Semaphore::Permit>& keep) {
  auto p = co_await sem.acquire(never_cancelled(), n);
  if (!p) co_return;
  order.push_back(id);
  // The permit must outlive this coroutine; left as a local it would go back when the task ends
  // and let the next waiter in.
  keep.push_back(std::move(*p));
}

TEST_F(SemaphoreTest, WaitersAreServedInArrivalOrderWithoutOvertaking) {
  Semaphore sem(2);
  auto first = sem.try_acquire(2);
  ASSERT_TRUE(first);
  std::vector<int> order;
  std::vector<Semaphore::Permit> keep;
  auto a = spawn(ex(), take_and_record(sem, 2, 1, order, keep));  // needs both
  // Parks a in the queue before b is spawned, which fixes the arrival order.
  ioc.poll();
  auto b = spawn(ex(), take_and_record(sem, 1, 2, order, keep));  // would fit sooner
  ioc.poll();
  EXPECT_EQ(sem.try_acquire(1).error(), SemaphoreError::no_permits) << "no barging past waiters";
  first->release();
  run_until([&] { return a.is_finished(); });
  EXPECT_EQ(order, (std::vector<int>{1}));
  EXPECT_FALSE(b.is_finished()) << "the later small request waits behind the earlier large one";
  // Gives back the two permits the first task took, and b needs one of them.
  keep.clear();
  run_until([&] { return b.is_finished(); });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(SemaphoreTest, ACancelledHeadLetsTheNextWaiterThrough) {
  Semaphore sem(1);
  auto held = sem.try_acquire(1);
  ASSERT_TRUE(held);
  CancellationToken t;
  // Starts with a different error, so the check for cancelled passes only if the task wrote its
  // result.
  boost::system::result<Semaphore::Permit, SemaphoreError> big = SemaphoreError::closed;
  auto head = spawn(ex(), [](Semaphore& s, CancellationToken t, auto* out) -> Task<void> {
    *out = co_await s.acquire(t, 2);
  }(sem, t, &big));
  std::vector<int> order;
  std::vector<Semaphore::Permit> keep;
  ioc.poll();
  auto next = spawn(ex(), take_and_record(sem, 1, 7, order, keep));
  ioc.poll();
  // One permit is free now, but the head wants 2, so the waiter for 1 stays behind it.
  held->release();
  ioc.poll();
  EXPECT_FALSE(next.is_finished());
  t.cancel();
  ASSERT_TRUE(run_until([&] { return head.is_finished() && next.is_finished(); }));
  EXPECT_EQ(big.error(), SemaphoreError::cancelled);
  EXPECT_EQ(order, (std::vector<int>{7}));
}

TEST_F(SemaphoreTest, CloseFailsWaitersAndLaterAcquires) {
  Semaphore sem(0);
  boost::system::result<Semaphore::Permit, SemaphoreError> r = SemaphoreError::cancelled;
  auto h = spawn(ex(), [](Semaphore& s, auto* out) -> Task<void> { *out = co_await s.acquire(); }(sem, &r));
  ioc.poll();
  sem.close();
  ASSERT_TRUE(run_until([&] { return h.is_finished(); }));
  EXPECT_EQ(r.error(), SemaphoreError::closed);
  EXPECT_EQ(sem.try_acquire().error(), SemaphoreError::closed);
  EXPECT_TRUE(sem.is_closed());
}

TEST_F(SemaphoreTest, PermitsComeBackWhenDroppedAndForgetKeepsThem) {
  Semaphore sem(3);
  {
    auto p = sem.try_acquire(2);
    EXPECT_EQ(sem.available(), 1u);
  }
  EXPECT_EQ(sem.available(), 3u);
  auto p = sem.try_acquire(1);
  // A forgotten permit stays deducted: 3 - 1 = 2, and add_permits(5) then makes 7.
  p->forget();
  EXPECT_EQ(sem.available(), 2u);
  sem.add_permits(5);
  EXPECT_EQ(sem.available(), 7u);
}

TEST_F(SemaphoreTest, MutexGivesOneHolderAtATime) {
  AsyncMutex m;
  int inside = 0, max_inside = 0, done = 0;
  auto worker = [](AsyncMutex& m, int& inside, int& max_inside, int& done) -> Task<void> {
    for (int i = 0; i < 3; ++i) {
      auto g = co_await m.lock();
      ++inside;
      max_inside = std::max(max_inside, inside);
      // Suspends with the guard held, so the other workers get their chance to enter and would
      // raise max_inside if the lock let them.
      co_await sleep_for(std::chrono::milliseconds(10));
      --inside;
    }
    ++done;
  };
  for (int i = 0; i < 4; ++i) spawn(ex(), worker(m, inside, max_inside, done));
  ASSERT_TRUE(run_until([&] { return done == 4; }));
  EXPECT_EQ(max_inside, 1);
  EXPECT_FALSE(m.is_locked());
}

}  // namespace
}  // namespace vhb::rt
