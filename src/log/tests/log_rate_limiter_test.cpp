#include "log/log_rate_limiter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vhb::log {
namespace {

using std::chrono::milliseconds;

TEST(LogRateLimiter, OneLinePerIntervalCarryingWhatWasHeldBack) {
  struct Step {
    milliseconds at;
    bool emit;
    std::uint64_t suppressed;  // in the verdict
  };
  const std::vector<Step> steps = {
      {milliseconds(0), true, 0},   // the first line always goes out
      {milliseconds(1), false, 1},  // then one per second
      {milliseconds(500), false, 2},  {milliseconds(999), false, 3},
      {milliseconds(1000), true, 3},                                  // the next one says how many were held back
      {milliseconds(1001), false, 1}, {milliseconds(5000), true, 1},  // a quiet spell: at once again
      {milliseconds(7000), true, 0},
  };
  LogRateLimiter limiter;
  const LogRateLimiter::Instant start{};
  for (const auto& s : steps) {
    const auto v = limiter.admit(start + s.at);
    EXPECT_EQ(v.emit, s.emit) << s.at.count();
    EXPECT_EQ(v.suppressed, s.suppressed) << s.at.count();
  }
  EXPECT_EQ(limiter.suppressed(), 0u);
  (void)limiter.admit(start + milliseconds(7001));
  EXPECT_EQ(limiter.suppressed(), 1u);
}

TEST(LogRateLimiter, TheIntervalIsTheCallersChoice) {
  LogRateLimiter limiter(milliseconds(10));
  const LogRateLimiter::Instant start{};
  EXPECT_TRUE(limiter.admit(start).emit);
  EXPECT_FALSE(limiter.admit(start + milliseconds(9)).emit);
  EXPECT_TRUE(limiter.admit(start + milliseconds(10)).emit);
}

}  // namespace
}  // namespace vhb::log
