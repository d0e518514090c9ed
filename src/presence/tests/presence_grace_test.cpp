#include "presence/presence_grace.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "platform/recording_screen_lock.hpp"
#include "rt/spawn.hpp"

namespace vhb::presence {
namespace {

using namespace std::chrono_literals;

// A watcher as the node runs one: reports of the device's sessions move the
// generation on; a down report starts a grace wait that locks when it holds.
class PresenceGraceTest : public ::testing::Test {
 protected:
  void report(bool down) {
    const auto g = generations_.advance();
    if (!down) return;
    tasks_.push_back(rt::spawn(ioc_.get_executor(), grace_then_lock(generations_, g, token_)));
    ioc_.poll();
  }
  rt::Task<void> grace_then_lock(PresenceGeneration gens, std::uint64_t g, rt::CancellationToken token) {
    auto grace = wait_presence_grace(std::move(gens), g, 10s, std::move(token));
    const bool still_away = co_await std::move(grace);
    if (!still_away) co_return;
    auto locked = co_await locker_.lock();
    if (locked) locked_at_.push_back(clock_.now() - start_);
  }
  void at(rt::Duration t) {
    clock_.advance(start_ + t - clock_.now());
    ioc_.poll();
  }

  rt::TestClock clock_;
  rt::ScopedClock scoped_{clock_};
  boost::asio::io_context ioc_;
  const rt::Instant start_ = clock_.now();
  PresenceGeneration generations_;
  rt::CancellationToken token_;
  platform::RecordingScreenLocker locker_;
  std::vector<rt::TaskHandle<void>> tasks_;
  std::vector<rt::Duration> locked_at_;
};

TEST_F(PresenceGraceTest, BackWithinTheGracePeriodLocksNothing) {
  report(true);
  at(5s);
  report(false);
  at(60s);
  EXPECT_EQ(locker_.lock_calls(), 0u);
}

TEST_F(PresenceGraceTest, AwayForTheGracePeriodLocksOnceFromTheLastDown) {
  report(true);
  at(3s);
  report(false);
  at(4s);
  report(true);
  at(13s);
  EXPECT_EQ(locker_.lock_calls(), 0u);
  at(14s);
  ASSERT_EQ(locked_at_.size(), 1u);
  EXPECT_EQ(locked_at_[0], rt::Duration(14s));
  at(100s);
  EXPECT_EQ(locker_.lock_calls(), 1u);
}

TEST_F(PresenceGraceTest, ShutdownEndsPendingWaitsWithoutLocking) {
  report(true);
  at(2s);
  token_.cancel();
  ioc_.poll();
  at(30s);
  EXPECT_EQ(locker_.lock_calls(), 0u);
  for (const auto& t : tasks_) EXPECT_TRUE(t.is_finished());
}

}  // namespace
}  // namespace vhb::presence
