/*
 * Checks how cancellation spreads down a tree of tokens, how callbacks are registered and dropped,
 * and how a cancelled token ends waits. The first tests use plain tokens and counters and need no
 * executor. Those on the fixture spawn coroutines, poll until they are parked, then cancel or set
 * an event and drive the loop until the handles finish. The last one checks which event a wait
 * over several reports.
 */
#include "rt/cancellation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "rt/event.hpp"
#include "rt/sleep.hpp"
#include "rt_test_support.hpp"

namespace vhb::rt {
namespace {

TEST(CancellationToken, ChildrenFollowTheParentButNotTheOtherWay) {
  CancellationToken parent;
  auto child = parent.child();
  auto grandchild = child.child();
  auto sibling = parent.child();
  // Cancelling in the middle of the tree shows both directions at once: the grandchild below
  // follows, the parent above and the sibling beside do not.
  child.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_FALSE(parent.is_cancelled());
  EXPECT_FALSE(sibling.is_cancelled());
  parent.cancel();
  EXPECT_TRUE(sibling.is_cancelled());
  EXPECT_TRUE(parent.child().is_cancelled()) << "a child of a cancelled token starts cancelled";
}

TEST(CancellationToken, CallbacksRunOnceAndUnregister) {
  CancellationToken t;
  int a = 0, b = 0;
  auto ra = t.on_cancel([&] { ++a; });
  {
    // The registration dies with this block, before the cancel, so b stays 0.
    auto rb = t.on_cancel([&] { ++b; });
  }
  t.cancel();
  // The second cancel must change nothing; a stays 1.
  t.cancel();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  int late = 0;
  auto rl = t.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1) << "registering on a cancelled token runs the callback at once";
}

// Waits end in any order while many stay registered (each stream of a
// connection parks on the connection's token): whatever was unregistered
// never runs, and the rest run once each, in the order they were registered.
TEST(CancellationToken, UnregisteringInAnyOrderLeavesTheRestInOrder) {
  struct Case {
    const char* name;
    int count;
    bool (*dropped)(int i);
  };
  const Case cases[] = {
      {"newest first", 100, [](int i) { return i >= 10; }},
      {"oldest first", 100, [](int i) { return i < 90; }},
      {"every other", 100, [](int i) { return i % 2 == 0; }},
      {"all but one in the middle", 100, [](int i) { return i != 50; }},
      {"all", 40, [](int) { return true; }},
  };
  for (const Case& c : cases) {
    CancellationToken t;
    std::vector<int> ran;
    std::vector<CancellationToken::Registration> regs;
    for (int i = 0; i < c.count; ++i) regs.push_back(t.on_cancel([&ran, i] { ran.push_back(i); }));
    std::vector<int> kept;
    // Unregistered from the newest down or the oldest up, as the case's name says.
    const bool newest_first = c.dropped(c.count - 1) && !c.dropped(0);
    for (int n = 0; n < c.count; ++n) {
      // Only the first case drops its last index and keeps its first, so only it walks down: with
      // a count of 100, n = 0 gives i = 99. The others walk up from 0.
      const int i = newest_first ? c.count - 1 - n : n;
      // The slot is emptied but not erased, so index i keeps matching callback i.
      if (c.dropped(i)) regs[static_cast<std::size_t>(i)].reset();
    }
    for (int i = 0; i < c.count; ++i) {
      if (!c.dropped(i)) kept.push_back(i);
    }
    // A registration made after the others went still runs.
    regs.push_back(t.on_cancel([&ran, &c] { ran.push_back(c.count); }));
    // The late callback pushes c.count, one past the last index, so it must come at the end. In
    // the case that drops everything it is the only value expected.
    kept.push_back(c.count);
    t.cancel();
    EXPECT_EQ(ran, kept) << c.name;
  }
}

TEST(CancellationToken, CancelFromManyThreadsRunsEachCallbackOnce) {
  for (int round = 0; round < 50; ++round) {
    CancellationToken t;
    std::atomic<int> calls{0};
    std::vector<CancellationToken::Registration> regs;
    // The counter is atomic because the callbacks may run on whichever thread gets to cancel. Four
    // threads and eight callbacks must give 8 calls, not 32.
    for (int i = 0; i < 8; ++i) regs.push_back(t.on_cancel([&] { ++calls; }));
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { t.cancel(); });
    for (auto& th : threads) th.join();
    EXPECT_EQ(calls.load(), 8);
  }
}

using CancellationWait = RtTest;

TEST_F(CancellationWait, TokenEndsASleepAndAnEventWait) {
  CancellationToken t;
  Event never;
  WaitStatus slept = WaitStatus::ready, waited = WaitStatus::ready;
  // The lambda captures nothing and takes its state as parameters: those live in the coroutine
  // frame, while captures would die with the temporary lambda before the task ends.
  auto h1 = spawn(ex(), [](CancellationToken t, WaitStatus& out) -> Task<void> {
    out = co_await sleep_for(std::chrono::hours(5), t);
  }(t, slept));
  auto h2 = spawn(ex(), [](CancellationToken t, Event& e, WaitStatus& out) -> Task<void> {
    out = co_await e.wait(t);
  }(t, never, waited));
  // Lets both tasks reach their waits, so that the cancel below wakes parked waits and not ones
  // yet to start.
  ioc.poll();
  EXPECT_FALSE(h1.is_finished());
  t.cancel();
  ASSERT_TRUE(run_until([&] { return h1.is_finished() && h2.is_finished(); }));
  EXPECT_EQ(slept, WaitStatus::cancelled);
  EXPECT_EQ(waited, WaitStatus::cancelled);
  EXPECT_EQ(clock.pending(), 0u) << "a cancelled sleep releases its timer";
}

TEST_F(CancellationWait, AlreadyCancelledTokenDoesNotWait) {
  CancellationToken t;
  t.cancel();
  EXPECT_EQ(run(sleep_for(std::chrono::seconds(90), t)), WaitStatus::cancelled);
}

TEST_F(CancellationWait, WaitAnyGivesTheFirstSetEventInListOrder) {
  Event a, b;
  b.set();
  a.set();
  const std::array<Event*, 2> ab{&a, &b};
  // b was set first, yet index 0 is given: the place in the list decides, not the time of setting.
  EXPECT_EQ(run(wait_any(ab)), std::optional<std::size_t>(0));
  Event c, d;
  auto h = spawn(ex(), [](Event& c, Event& d) -> Task<std::optional<std::size_t>> {
    // The array is a local of the coroutine, so it lives in the frame for as long as the wait
    // does.
    const std::array<Event*, 2> cd{&c, &d};
    co_return co_await wait_any(cd);
  }(c, d));
  ioc.poll();
  d.set();
  ASSERT_TRUE(run_until([&] { return h.is_finished(); }));
  auto r = run(h.join());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::optional<std::size_t>(1));
}

}  // namespace
}  // namespace vhb::rt
