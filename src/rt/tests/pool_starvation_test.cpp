// The starvation check: a pool whose every thread waits for a call queued
// behind them ends the process with the pool's name and each thread's
// waiting place; a pool that can start a thread for that call runs it.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <condition_variable>
#include <mutex>

#include "rt/worker_pool.hpp"
#include "rt_test_support.hpp"

namespace vhb::rt {
namespace {

struct PoolStarvationTest : RtTest {
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// `waiting` calls that each wait until the call queued after them has run:
// a pool waiting on itself.
struct PlantedWait {
  std::mutex mutex;
  std::condition_variable changed;
  bool behind_ran = false;
  int done = 0;

  void plant(const WorkerPool& pool, int waiting) {
    for (int i = 0; i < waiting; ++i) {
      boost::asio::post(pool.executor(), [this] {
        const BlockedWait blocked("the call queued behind this one");
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return behind_ran; });
        ++done;
        changed.notify_all();
      });
    }
    boost::asio::post(pool.executor(), [this] {
      std::lock_guard lock(mutex);
      behind_ran = true;
      ++done;
      changed.notify_all();
    });
  }
  void wait_done(int n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done == n; });
  }
};

PoolShape planted_shape(std::size_t threads) {
  PoolShape shape = PoolShape::fixed("planted", 2);
  shape.threads = threads;
  shape.starved_after = std::chrono::milliseconds(300);
  return shape;
}

TEST_F(PoolStarvationTest, APoolWaitingOnItselfAbortsNamingItsThreadsWaits) {
  if (!starvation_check_built()) GTEST_SKIP() << "this build does not check";
  EXPECT_DEATH(
      {
        WorkerPool pool(planted_shape(2));
        PlantedWait planted;
        planted.plant(pool, 2);
        planted.wait_done(3);  // never: the check ends the process first
      },
      "worker pool \"planted\" starved: all 2 of its threads are blocked waiting for other threads while 1 calls "
      "wait in its queue.*\n"
      "  thread 1: blocked for [0-9.]+ s in the call queued behind this one, at "
      ".*pool_starvation_test\\.cpp:[0-9]+\\)\n"
      "  thread 2: blocked for [0-9.]+ s in the call queued behind this one");
}

TEST_F(PoolStarvationTest, AWiderPoolRunsTheCallBehindAndTheCheckStaysQuiet) {
  WorkerPool pool(planted_shape(3));
  PlantedWait planted;
  planted.plant(pool, 2);
  planted.wait_done(3);
  pool.join();
}

}  // namespace
}  // namespace vhb::rt
