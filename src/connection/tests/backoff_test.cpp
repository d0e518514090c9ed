/*
 * Checks how back-off delays grow, where they stop growing and how far jitter may move them.
 * next_delay() gives the jittered delays and counts them; capped_delay() gives the upper bound for
 * a given count.
 */
#include <gtest/gtest.h>

#include "connection/backoff.hpp"

namespace vhb::connection {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Backoff, DelaysDoubleFromTheBaseUpToTheCapWithJitter) {
  // [low, high) of the first delays with 250 ms and 15 s.
  const std::vector<std::pair<rt::Duration, rt::Duration>> ranges = {
      {milliseconds(125), milliseconds(250)},
      {milliseconds(250), milliseconds(500)},
      {milliseconds(500), seconds(1)},
      {seconds(1), seconds(2)},
      {seconds(2), seconds(4)},
      {seconds(4), seconds(8)},
      {milliseconds(7500), seconds(15)},
      {milliseconds(7500), seconds(15)},
  };
  // Jitter varies from draw to draw, so 200 fresh sequences are checked; a single one could fall
  // in range by luck.
  for (int round = 0; round < 200; ++round) {
    Backoff b;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const rt::Duration d = b.next_delay();
      EXPECT_GE(d, ranges[i].first) << "delay " << i;
      EXPECT_LE(d, ranges[i].second) << "delay " << i;  // equal only by rounding to whole nanoseconds
      EXPECT_EQ(b.attempt, i + 1);
    }
  }
}

TEST(Backoff, CounterKeepsRisingWhileTheDoublingStops) {
  Backoff b{milliseconds(1), std::chrono::hours(1000), 0};
  for (int i = 0; i < 40; ++i) (void)b.next_delay();
  EXPECT_EQ(b.attempt, 40u);
  const rt::Duration d = b.next_delay();
  // The forty-first delay still comes from 1 ms doubled 16 times, 65,536 ms, and so lies between
  // 32,768 and 65,536 ms, far below the cap.
  EXPECT_GE(d, milliseconds(1 << 16) / 2);
  EXPECT_LE(d, milliseconds(1 << 16));
  EXPECT_EQ(capped_delay(milliseconds(1), std::chrono::hours(1000), 17), milliseconds(1 << 16));
  // 250 ms doubled six times is 16 s, which the cap cuts to 15 s; five doublings give 8 s and pass
  // uncut.
  EXPECT_EQ(capped_delay(milliseconds(250), seconds(15), 6), seconds(15));
  EXPECT_EQ(capped_delay(milliseconds(250), seconds(15), 5), seconds(8));
}

TEST(Backoff, DoublingThatOverflowsSaturates) {
  const rt::Duration huge = rt::Duration::max() / 4;
  // A quarter of the largest duration cannot be doubled 16 times within the type; the cap must
  // come out, not a wrapped value.
  EXPECT_EQ(capped_delay(huge, rt::Duration::max(), 16), rt::Duration::max());
  EXPECT_EQ(capped_delay(huge, seconds(15), 16), seconds(15));
}

}  // namespace
}  // namespace vhb::connection
