/*
 * Checks the worker pool and its serial lanes: where a call runs, how its result, exception or
 * refusal reaches the awaiting coroutine, and how the pool grows, shrinks, drains and joins.
 * Coroutines run on the test's own thread through ioc, while their calls run on pool threads, so
 * results need both sides to make progress. Tests that need a call to be busy at a known moment
 * block it on a promise, wait for its start signal, act, and then let it go. Copies of a
 * WorkerPool are handles to one pool, so joining through one shows in the others.
 */
#include "rt/worker_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <pthread.h>

#include <boost/asio/post.hpp>

#include <future>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "rt_test_support.hpp"

namespace vhb::rt {
namespace {

struct WorkerPoolTest : RtTest {
  // Runs what is ready now; the context may have stopped when it ran out of work before.
  void poll() {
    // A stopped io_context returns from poll without running handlers until it is restarted.
    ioc.restart();
    ioc.poll();
  }
};

// A call that stays on its worker thread until the test lets it go.
struct HeldCall {
  // Set by the call once it occupies its thread; the test waits for it before it acts.
  std::promise<void> started;
  std::promise<void> let_go;
  // Initialised from let_go, so it must stay below it.
  std::shared_future<void> release = let_go.get_future().share();
  std::atomic<bool> finished{false};
};

TEST_F(WorkerPoolTest, TheValueComesBackOnTheCallersThread) {
  WorkerPool pool(2);
  const auto caller = std::this_thread::get_id();
  auto r = run([](WorkerPool pool, std::thread::id caller) -> Task<std::pair<bool, int>> {
    // The call gives 41 only off the caller's thread and -1 on it. The caller adds 1, so 42 proves
    // that the call ran elsewhere and that its value came back; a missing result would give 0.
    auto call = run_blocking(pool, [caller] { return std::this_thread::get_id() != caller ? 41 : -1; });
    auto got = co_await std::move(call);
    co_return std::pair{std::this_thread::get_id() == caller, got ? *got + 1 : 0};
  }(pool, caller));
  EXPECT_TRUE(r.first);
  EXPECT_EQ(r.second, 42);
}

TEST_F(WorkerPoolTest, AnExceptionOfTheCallIsRethrownToTheCaller) {
  WorkerPool pool(1);
  auto what = run([](SerialLane lane) -> Task<std::string> {
    // The call throws on the pool's thread, and the exception comes out of the co_await, where an
    // ordinary catch takes it.
    try {
      auto call = run_blocking(lane, []() -> int { throw std::runtime_error("disk on fire"); });
      (void)co_await std::move(call);
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "nothing thrown";
  }(pool.lane()));
  EXPECT_EQ(what, "disk on fire");
}

TEST_F(WorkerPoolTest, ALaneRunsItsCallsInOrderOneAtATime) {
  // Four threads leave room for calls to overlap, so their order can come only from the lane.
  WorkerPool pool(4);
  const SerialLane lane = pool.lane();
  auto order = std::make_shared<std::vector<int>>();
  auto active = std::make_shared<std::atomic<int>>(0);
  auto overlapped = std::make_shared<std::atomic<bool>>(false);
  std::vector<TaskHandle<void>> tasks;
  for (int i = 0; i < 40; ++i) {
    // Each task is a separate caller; the lane keeps the order they called in.
    tasks.push_back(spawn(ex(), [](SerialLane lane, int i, auto order, auto active, auto overlapped) -> Task<void> {
      auto call = run_blocking(lane, [=] {
        // A count other than 0 means another call of the lane is still between this line and its
        // fetch_sub.
        if (active->fetch_add(1) != 0) overlapped->store(true);
        // Keeps each call inside long enough for an overlap to show.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // The vector has no lock of its own; it relies on the lane running one call at a time.
        order->push_back(i);
        active->fetch_sub(1);
      });
      (void)co_await std::move(call);
    }(lane, i, order, active, overlapped)));
    poll();  // the task reaches its call before the next one starts
  }
  ASSERT_TRUE(
      run_until([&] { return std::all_of(tasks.begin(), tasks.end(), [](auto& t) { return t.is_finished(); }); }));
  std::vector<int> expected(40);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(*order, expected);
  EXPECT_FALSE(overlapped->load());
}

TEST_F(WorkerPoolTest, ACallCancelledWhileQueuedNeverRuns) {
  // With a second thread idle, it is the lane and not a lack of threads that holds the second call
  // back.
  WorkerPool pool(2);
  const SerialLane lane = pool.lane();
  auto held = std::make_shared<HeldCall>();
  auto first = spawn(ex(), [](SerialLane lane, std::shared_ptr<HeldCall> held) -> Task<void> {
    auto call = run_blocking(lane, [held] {
      held->started.set_value();
      held->release.wait();
    });
    (void)co_await std::move(call);
  }(lane, held));
  poll();
  // From here the first call occupies the lane, so the second can only queue behind it.
  held->started.get_future().wait();

  CancellationToken token;
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto second = spawn(ex(), [](SerialLane lane, CancellationToken token, auto ran) -> Task<BlockingResult<void>> {
    auto call = run_blocking(
        lane, [ran] { ran->store(true); }, token);
    co_return co_await std::move(call);
  }(lane, token, ran));
  poll();
  token.cancel();
  auto result = run(second.join());
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), BlockingError::cancelled);

  // Frees the lane and joins the pool, so the cancelled call's turn has passed. Only after that
  // does an unset ran prove that it never runs.
  held->let_go.set_value();
  ASSERT_TRUE(run_until([&] { return first.is_finished(); }));
  pool.join();
  EXPECT_FALSE(ran->load());
  EXPECT_EQ(blocking_calls_in_flight(), 0u);
}

// A running call is not interrupted; its caller stops waiting at once, by its
// token or by an abort, and the call finishes on its own.
TEST_F(WorkerPoolTest, TheCallerStopsWaitingWhileTheCallRunsOn) {
  for (const bool by_abort : {false, true}) {
    SCOPED_TRACE(by_abort ? "abort" : "token");
    WorkerPool pool(1);
    auto held = std::make_shared<HeldCall>();
    CancellationToken token;
    auto waiting = spawn(
        ex(),
        [](WorkerPool pool, std::shared_ptr<HeldCall> held, CancellationToken token) -> Task<BlockingResult<void>> {
          auto call = run_blocking(
              pool,
              [held] {
                held->started.set_value();
                held->release.wait();
                held->finished.store(true);
              },
              token);
          co_return co_await std::move(call);
        }(pool, held, token),
        false);
    poll();
    // The call must be running, not queued: a queued one would be dropped by the token, which is a
    // different case.
    held->started.get_future().wait();
    if (by_abort) {
      waiting.abort();
    } else {
      token.cancel();
    }
    ASSERT_TRUE(testing::run_until_real(ioc, [&] { return waiting.is_finished(); }));
    // The call still blocks on release, so its caller ended without it.
    EXPECT_FALSE(held->finished.load());
    auto result = run(waiting.join());
    // An abort ends the task before it returns, so the error is the join's own. A token lets the
    // task return normally, so the join succeeds and the error sits in the value it carries.
    if (by_abort) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), JoinError::aborted);
    } else {
      ASSERT_TRUE(result);
      ASSERT_FALSE(*result);
      EXPECT_EQ(result->error(), BlockingError::cancelled);
    }
    held->let_go.set_value();
    pool.join();
    // join waited for the abandoned call, which sets finished as its last step.
    EXPECT_TRUE(held->finished.load());
  }
  EXPECT_EQ(blocking_calls_in_flight(), 0u);
}

TEST_F(WorkerPoolTest, JoinWaitsForQueuedCallsAndLaterCallsAreRefused) {
  WorkerPool pool(1);
  const SerialLane lane = pool.lane();
  auto count = std::make_shared<std::atomic<int>>(0);
  std::vector<TaskHandle<void>> tasks;
  for (int i = 0; i < 5; ++i) {
    tasks.push_back(spawn(ex(), [](SerialLane lane, auto count) -> Task<void> {
      auto call = run_blocking(lane, [count] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        count->fetch_add(1);
      });
      (void)co_await std::move(call);
    }(lane, count)));
  }
  // Lets all five tasks hand in their calls before the join; a call made later would be refused.
  poll();
  pool.join();
  EXPECT_EQ(count->load(), 5);
  EXPECT_TRUE(pool.joined());
  // The calls have run, but their callers resume on ioc, which join does not drive.
  ASSERT_TRUE(
      run_until([&] { return std::all_of(tasks.begin(), tasks.end(), [](auto& t) { return t.is_finished(); }); }));

  // The lane outlives the joined pool's threads, and a call through it ends with an error value
  // instead of waiting for a thread.
  auto late = run([](SerialLane lane) -> Task<BlockingResult<int>> {
    auto call = run_blocking(lane, [] { return 1; });
    co_return co_await std::move(call);
  }(lane));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), BlockingError::stopped);
  pool.join();  // twice is harmless
}

// A caller that gave up leaves the call the last copy of the pool: the pool
// then goes on its own thread, which must not try to join itself.
TEST_F(WorkerPoolTest, ThePoolsLastHandleMayGoOnItsOwnThread) {
  auto held = std::make_shared<HeldCall>();
  TaskHandle<void> waiting;
  {
    WorkerPool pool(1);
    waiting = spawn(
        ex(),
        [](WorkerPool pool, std::shared_ptr<HeldCall> held) -> Task<void> {
          // The call keeps its own copy of the pool, besides the coroutine's parameter and the
          // test's local.
          auto call = run_blocking(pool, [pool, held] {
            held->started.set_value();
            held->release.wait();
            held->finished.store(true);
          });
          (void)co_await std::move(call);
        }(pool, held),
        false);
    poll();
    held->started.get_future().wait();
    // Ends the coroutine and with it its copy of the pool. The closing brace below drops the
    // test's copy, which leaves the one inside the running call.
    waiting.abort();
    ASSERT_TRUE(testing::run_until_real(ioc, [&] { return waiting.is_finished(); }));
  }
  held->let_go.set_value();
  // No handle is left to join through, so the count of calls in flight tells when this one has
  // ended.
  ASSERT_TRUE(testing::run_until_real(ioc, [] { return blocking_calls_in_flight() == 0; }));
  EXPECT_TRUE(held->finished.load());
  // Its thread, which could not join itself, is joined here.
  join_ended_pool_threads();
}

// Calls that each wait for the one queued after them: a thread is started
// for every call no idle thread takes, up to the shape, so the last one
// runs and frees the others; idle threads then end, down to those kept.
TEST_F(WorkerPoolTest, APoolGrowsWhileEveryThreadIsBusyAndShrinksWhenIdle) {
  PoolShape shape;
  shape.name = "elastic";
  // Three waiting calls plus the one that frees them. With 3 threads the last call would find none
  // free, and the waits would never end.
  shape.threads = 4;
  shape.kept = 1;
  shape.idle_end = std::chrono::milliseconds(50);
  WorkerPool pool(shape);
  EXPECT_EQ(pool.threads(), 0u) << "threads start with the first call";
  auto gate = std::make_shared<std::shared_future<void>>();
  auto opened = std::make_shared<std::promise<void>>();
  *gate = opened->get_future().share();
  auto ran = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 3; ++i) {
    boost::asio::post(pool.executor(), [gate, ran] {
      // Tells the pool's starvation check that this thread is blocked on other threads, and in
      // what.
      const BlockedWait waiting("the call queued behind");
      gate->wait();
      ran->fetch_add(1);
    });
  }
  auto running = std::make_shared<std::atomic<std::size_t>>(0);
  boost::asio::post(pool.executor(), [opened, ran, running, p = &pool] {
    // Read before the gate opens, while the three waiters still hold their threads: 3 + 1 = 4.
    running->store(p->threads());
    opened->set_value();
    ran->fetch_add(1);
  });
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return ran->load() == 4; }));
  EXPECT_EQ(running->load(), 4u) << "one thread per call, the last one's included";
  // Once idle for idle_end, 50 ms, three of the four threads end and the one in kept stays.
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return pool.threads() == 1; }));
  pool.join();
  EXPECT_EQ(pool.threads(), 0u);
}

TEST_F(WorkerPoolTest, CpuWorkHasAPoolOfItsOwnJoinedWithTheBlockingOne) {
  WorkerPool plain(1);
  EXPECT_EQ(plain.compute().core(), plain.core()) << "a pool without one does its CPU work itself";
  WorkerPool pool(PoolShape::fixed("files", 1), PoolShape::fixed("cores", 2));
  const WorkerPool compute = pool.compute();
  EXPECT_NE(compute.core(), pool.core());
  EXPECT_EQ(compute.name(), "cores");
  auto where = run([](WorkerPool pool) -> Task<std::string> {
    auto call = run_blocking(pool.compute(), [] {
      // Linux thread names hold at most 15 characters and a terminating null.
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      return std::string(name);
    });
    auto got = co_await std::move(call);
    co_return got ? *got : std::string();
  }(pool));
  EXPECT_EQ(where, "cores") << "its threads carry the pool's name";
  // Joins the compute pool as well, which the separate handle taken above then shows.
  pool.join();
  EXPECT_TRUE(compute.joined());
  EXPECT_EQ(compute.threads(), 0u);
}

// Draining waits for what was queued without blocking the caller's thread,
// and refuses what comes after.
TEST_F(WorkerPoolTest, DrainCompletesOnceTheQueuedCallsHaveRun) {
  WorkerPool pool(PoolShape::fixed("files", 1), PoolShape::fixed("cores", 1));
  auto held = std::make_shared<HeldCall>();
  auto first = spawn(ex(), [](WorkerPool pool, std::shared_ptr<HeldCall> held) -> Task<void> {
    // The held call sits in the compute pool while the files pool is idle, so a drain that stays
    // unfinished shows that it waits for both.
    auto call = run_blocking(pool.compute(), [held] {
      held->started.set_value();
      held->release.wait();
      held->finished.store(true);
    });
    (void)co_await std::move(call);
  }(pool, held));
  poll();
  held->started.get_future().wait();
  auto draining = spawn(ex(), pool.drain());
  // Starts the drain, which suspends behind the held call instead of blocking this thread.
  poll();
  EXPECT_FALSE(draining.is_finished());
  // The files pool has nothing to do and the drain is not over, yet the call is refused: refusal
  // begins with the drain's start, not with its end.
  auto late = run([](WorkerPool pool) -> Task<BlockingResult<int>> {
    auto call = run_blocking(pool, [] { return 1; });
    co_return co_await std::move(call);
  }(pool));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), BlockingError::stopped);
  held->let_go.set_value();
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return draining.is_finished() && first.is_finished(); }));
  EXPECT_TRUE(held->finished.load());
  pool.join();
}

// Virtual time stands still while a call is on the pool, as real time nearly
// would: a 1 h sleep elsewhere does not fire during a short disk write.
TEST_F(WorkerPoolTest, TheTestClockWaitsForBlockingCalls) {
  WorkerPool pool(1);
  // A clock that jumped to its next timer while the call runs would move a whole hour here and
  // wake this task.
  auto sleeper = spawn(ex(), []() -> Task<void> { (void)co_await sleep_for(std::chrono::hours(1)); }());
  const auto start = clock.now();
  auto elapsed = run([](WorkerPool pool) -> Task<Duration> {
    const auto before = rt::clock().now();
    auto call = run_blocking(pool, [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); });
    (void)co_await std::move(call);
    co_return rt::clock().now() - before;
  }(pool));
  // About 30 ms of real time pass on the worker, and test time moves by none of it.
  EXPECT_EQ(elapsed, Duration::zero());
  EXPECT_FALSE(sleeper.is_finished());
  EXPECT_EQ(clock.now(), start);
  // Unwinds the sleeper now instead of leaving it parked until the context goes.
  sleeper.abort();
  run_until([&] { return sleeper.is_finished(); });
}

}  // namespace
}  // namespace vhb::rt
