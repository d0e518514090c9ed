/*
 * Checks how a spawned task ends: with a value, by abort, by an exception, with its TaskSet, or
 * with its io_context. Most cases park a coroutine on a long sleep or an event, end it from
 * outside, and then look at a flag set by a destructor inside the coroutine. The join result tells
 * an aborted task from a failed one.
 */
#include "rt/spawn.hpp"

#include <gtest/gtest.h>

#include "rt/sleep.hpp"
#include "rt/spawn_unjoined.hpp"
#include "rt_test_support.hpp"

namespace vhb::rt {
namespace {

using SpawnTest = RtTest;

// Lives as a local of a coroutine; the flag turns true only when that frame's locals are
// destroyed.
struct DropFlag {
  bool* flag;
  ~DropFlag() { *flag = true; }
};

TEST_F(SpawnTest, JoinGivesTheValue) {
  auto h = spawn(ex(), []() -> Task<int> { co_return 42; }());
  auto r = run(h.join());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 42);
}

TEST_F(SpawnTest, AbortUnwindsAWaitingTask) {
  bool dropped = false;
  // State comes in as a parameter, which the coroutine frame keeps. The closure is a temporary of
  // this statement, so a capture would dangle once the task resumes.
  auto h = spawn(ex(), [](bool* dropped) -> Task<int> {
    DropFlag f{dropped};
    co_await sleep_for(std::chrono::hours(1));
    co_return 1;
  }(&dropped));
  // Runs the task as far as its sleep, so that f exists when the abort comes.
  ioc.poll();
  h.abort();
  h.abort();  // twice is harmless
  auto r = run(h.join());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), JoinError::aborted);
  EXPECT_TRUE(dropped);
  // The one-hour timer must leave the clock together with the task.
  EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(SpawnTest, AbortAfterTheEndChangesNothing) {
  auto h = spawn(ex(), []() -> Task<int> { co_return 7; }());
  ASSERT_TRUE(run_until([&] { return h.is_finished(); }));
  h.abort();
  ioc.poll();
  auto r = run(h.join());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 7);
}

TEST_F(SpawnTest, AnExceptionIsAFailure) {
  auto h = spawn(
      ex(),
      []() -> Task<void> {
        throw std::runtime_error("boom");
        // Makes the lambda a coroutine, so the throw happens inside the task and not while spawn's
        // argument is evaluated.
        co_return;
      }(),
      false);
  auto r = run(h.join());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), JoinError::failed);
  EXPECT_TRUE(h.exception());
}

// A task without a handle runs to its end, and one that fails ends there:
// its exception is logged, never thrown out of the executor's run.
TEST_F(SpawnTest, UnjoinedTasksRunToTheirEnd) {
  int ran = 0;
  bool dropped = false;
  spawn_unjoined(ex(), [](int* ran, bool* dropped) -> Task<void> {
    DropFlag f{dropped};
    co_await sleep_for(std::chrono::seconds(1));
    ++*ran;
  }(&ran, &dropped));
  spawn_unjoined(ex(), [](int* ran) -> Task<void> {
    ++*ran;
    throw std::runtime_error("boom");
    co_return;
  }(&ran));
  // One count comes from the sleeper and one from the task that counts before it throws: 1 + 1 =
  // 2.
  EXPECT_TRUE(run_until([&] { return ran == 2 && dropped; }));
  EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(SpawnTest, TaskSetAbortsEverythingWhenDropped) {
  int unwound = 0;
  {
    TaskSet set;
    for (int i = 0; i < 5; ++i) {
      set.spawn(ex(), [](int* unwound) -> Task<void> {
        struct Count {
          int* n;
          ~Count() { ++*n; }
        } c{unwound};
        co_await sleep_for(std::chrono::hours(1));
      }(&unwound));
    }
    // Gets all five tasks past the construction of c, so that dropping the set has five counters
    // to unwind.
    ioc.poll();
    EXPECT_EQ(set.running(), 5u);
  }
  run_until([&] { return unwound == 5; });
  EXPECT_EQ(unwound, 5);
}

TEST(SpawnShutdown, ParkedTasksAreDestroyedWithTheirContext) {
  bool dropped = false;
  {
    boost::asio::io_context ioc;
    Event never;
    spawn(ioc.get_executor(), [](Event& e, bool* dropped) -> Task<void> {
      DropFlag f{dropped};
      co_await e.wait();
    }(never, &dropped));
    ioc.poll();
    // The handle spawn returned is already gone, and the task is still parked.
    EXPECT_FALSE(dropped);
  }
  EXPECT_TRUE(dropped) << "the coroutine frame is destroyed, not leaked";
}

}  // namespace
}  // namespace vhb::rt
