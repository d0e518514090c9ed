/*
 * Checks that sleeps and wall time follow the fixture's virtual clock, and that a sleep also
 * completes on a plain io_context in real time.
 */
#include "rt/clock.hpp"

#include <gtest/gtest.h>

#include "rt/sleep.hpp"
#include "rt_test_support.hpp"

namespace vhb::rt {
namespace {

using ClockTest = RtTest;

TEST_F(ClockTest, SleepsOfMinutesRunInVirtualTimeInOrder) {
  std::vector<int> order;
  auto sleeper = [](std::vector<int>& order, int id, Duration d) -> Task<void> {
    co_await sleep_for(d);
    order.push_back(id);
  };
  const auto start = clock.now();
  auto a = spawn(ex(), sleeper(order, 1, std::chrono::seconds(120)));
  auto b = spawn(ex(), sleeper(order, 2, std::chrono::seconds(15)));
  auto c = spawn(ex(), sleeper(order, 3, std::chrono::seconds(90)));
  ASSERT_TRUE(run_until([&] { return a.is_finished() && b.is_finished() && c.is_finished(); }));
  // The tasks finish by length of sleep, 15, 90 and 120 seconds, not in the order they were
  // spawned.
  EXPECT_EQ(order, (std::vector<int>{2, 3, 1}));
  // The sleeps overlap, so the total is the longest one and not the sum of 225 seconds.
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(120));
}

TEST_F(ClockTest, WallTimeMovesWithVirtualTime) {
  const auto before = unix_time_ms();
  clock.advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(unix_time_ms() - before, 1500u);
  clock.set_wall(WallTime{} + std::chrono::seconds(1'700'000'000));
  // Setting the wall clock replaces the time reached by advancing.
  EXPECT_EQ(unix_time_s(), 1'700'000'000u);
}

TEST(SystemClockTest, RealSleepCompletes) {
  boost::asio::io_context ioc;
  auto h = spawn(ioc.get_executor(), sleep_for(std::chrono::milliseconds(5)));
  // Returns once the loop has no work left, which includes the sleep's timer.
  ioc.run();
  EXPECT_TRUE(h.is_finished());
}

}  // namespace
}  // namespace vhb::rt
