// The network thread's mark and the check of blocking helpers: a helper
// planted on the network thread ends the process with its name and its
// caller's; off the thread, and on the worker pool the thread hands its
// blocking work to, it passes.
#include "rt/network_thread.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "rt/worker_pool.hpp"
#include "rt_test_support.hpp"

namespace vhb::rt {
namespace {

struct NetworkThreadTest : RtTest {
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Stands for a blocking file helper.
void planted_blocking_helper(std::source_location caller = std::source_location::current()) {
  forbid_on_network_thread("planted_blocking_helper", caller);
}

Task<void> a_task_that_blocks() {
  planted_blocking_helper();
  co_return;
}

TEST_F(NetworkThreadTest, ScopesMarkTheirThreadOnlyAndNest) {
  EXPECT_FALSE(on_network_thread());
  {
    NetworkThreadScope outer;
    EXPECT_TRUE(on_network_thread());
    {
      NetworkThreadScope inner;
      EXPECT_TRUE(on_network_thread());
    }
    EXPECT_TRUE(on_network_thread()) << "the inner scope's end leaves the outer mark";
    bool elsewhere = true;
    std::thread([&] { elsewhere = on_network_thread(); }).join();
    EXPECT_FALSE(elsewhere);
  }
  EXPECT_FALSE(on_network_thread());
}

TEST_F(NetworkThreadTest, ABlockingHelperOnTheNetworkThreadAbortsNamingItsCaller) {
  if (!network_thread_check_built()) GTEST_SKIP() << "this build does not check";
  EXPECT_DEATH(
      {
        NetworkThreadScope network;
        planted_blocking_helper();
      },
      "blocking file call on the network thread: planted_blocking_helper, called by "
      ".*TestBody.*network_thread_test\\.cpp:[0-9]+");
  // A task of the tests' driver runs on the network thread, as the program's do.
  EXPECT_DEATH(run(a_task_that_blocks()), "planted_blocking_helper, called by .*a_task_that_blocks");
}

TEST_F(NetworkThreadTest, OffTheNetworkThreadAndOnTheWorkerPoolTheHelperRuns) {
  planted_blocking_helper();
  WorkerPool pool(1);
  const bool ran = run([](WorkerPool pool) -> Task<bool> {
    auto calling = run_blocking(pool, [] {
      planted_blocking_helper();
      return !on_network_thread();
    });
    auto called = co_await std::move(calling);
    co_return called &&*called;
  }(pool));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vhb::rt
