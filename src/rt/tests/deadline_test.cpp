/*
 * Checks an operation run under a token and a time limit: its value, its exception, a timeout or a
 * cancellation must reach the caller. The operations are small coroutines that sleep in virtual
 * time, so limits of hours cost nothing and elapsed time can be compared exactly. Besides the
 * result, the tests check what is left behind: an abandoned operation must have been unwound, and
 * after a timeout no timer may stay pending.
 */
#include "rt/deadline.hpp"

#include <gtest/gtest.h>

#include "rt/sleep.hpp"
#include "rt_test_support.hpp"

namespace vhb::rt {
namespace {

using DeadlineTest = RtTest;

Task<int> finishes_after(Duration d, int v) {
  co_await sleep_for(d);
  co_return v;
}

// Never finishes; sets *unwound when its frame is destroyed.
Task<int> hangs_until_abandoned(bool* unwound) {
  // A local of the coroutine, so its destructor runs when the frame is destroyed, even if the
  // sleep below never ends.
  struct Mark {
    bool* b;
    ~Mark() { *b = true; }
  } m{unwound};
  co_await sleep_for(std::chrono::hours(100));
  co_return 0;
}

TEST_F(DeadlineTest, OperationWithinTheDeadlineGivesItsValue) {
  CancellationToken t;
  auto r = run(with_deadline(t, std::chrono::seconds(10), finishes_after(std::chrono::seconds(3), 5)));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 5);
}

TEST_F(DeadlineTest, NeverFinishingOperationTimesOutAndIsAbandoned) {
  CancellationToken t;
  bool unwound = false;
  const auto start = clock.now();
  auto r = run(with_deadline(t, std::chrono::seconds(10), hangs_until_abandoned(&unwound)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), DeadlineError::timed_out);
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(unwound) << "the abandoned operation has unwound when the call returns";
  // Neither the 10 second limit nor the abandoned 100 hour sleep may leave a timer.
  EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(DeadlineTest, CancelledTokenWinsWithoutWaiting) {
  CancellationToken t;
  t.cancel();
  const auto start = clock.now();
  // The operation needs no time at all, so only the token's precedence can give cancelled here.
  auto r = run(with_deadline(t, std::chrono::seconds(10), finishes_after(std::chrono::seconds(0), 1)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), DeadlineError::cancelled);
  EXPECT_EQ(clock.now(), start);
}

// At one instant the token, the operation and the deadline can all be ready:
// the token decides first, then the operation, then the deadline.
TEST_F(DeadlineTest, TiesAreDecidedTokenThenOperationThenDeadline) {
  {
    CancellationToken t;
    // Both timers fall due at second 10, and the value is preferred to the timeout.
    auto r = run(with_deadline(t, std::chrono::seconds(10), finishes_after(std::chrono::seconds(10), 9)));
    ASSERT_TRUE(r) << "an operation finishing exactly at the deadline wins";
    EXPECT_EQ(*r, 9);
  }
  {
    CancellationToken t;
    auto op = [](CancellationToken t) -> Task<int> {
      co_await sleep_for(std::chrono::seconds(4));
      t.cancel();  // cancelled in the same step that gives the result
      co_return 3;
    };
    auto r = run(with_deadline(t, std::chrono::seconds(10), op(t)));
    ASSERT_FALSE(r);
    // The operation did give 3, but the token is looked at first, so the value is dropped.
    EXPECT_EQ(r.error(), DeadlineError::cancelled);
  }
}

TEST_F(DeadlineTest, CancellationDuringTheWaitEndsIt) {
  CancellationToken t;
  // There is no time limit here; only the token can end the wait before the two hours are over.
  auto h = spawn(ex(), with_cancel(t, finishes_after(std::chrono::hours(2), 1)));
  auto canceller = spawn(ex(), [](CancellationToken t) -> Task<void> {
    co_await sleep_for(std::chrono::seconds(30));
    t.cancel();
  }(t));
  ASSERT_TRUE(run_until([&] { return h.is_finished(); }));
  auto r = run(h.join());
  ASSERT_TRUE(r);
  // Two results are nested: r tells whether the task itself could be joined, *r how the wait
  // ended.
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error(), DeadlineError::cancelled);
}

TEST_F(DeadlineTest, AbortingTheCallerAlsoEndsTheOperation) {
  bool unwound = false;
  CancellationToken t;
  auto h = spawn(ex(), with_deadline(t, std::chrono::hours(50), hangs_until_abandoned(&unwound)));
  // Starts the operation, so that its Mark exists before the abort; a frame that never ran would
  // have nothing to unwind.
  ioc.poll();
  h.abort();
  ASSERT_TRUE(run_until([&] { return h.is_finished(); }));
  EXPECT_TRUE(unwound);
}

TEST_F(DeadlineTest, AnExceptionOfTheOperationReachesTheCaller) {
  CancellationToken t;
  auto op = []() -> Task<int> {
    // The co_return after the throw is never reached but makes this lambda a coroutine. The
    // exception is therefore raised when the task is awaited, not when op() is called.
    throw std::logic_error("bad");
    co_return 0;
  };
  EXPECT_THROW(run(with_deadline(t, std::chrono::seconds(1), op())), std::logic_error);
}

}  // namespace
}  // namespace vhb::rt
