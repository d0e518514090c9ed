/*
 * Checks how often transfer progress is sent, how its rate is computed, and that a missing or
 * closed receiver does no harm. Time is a test clock that the tests move by hand, so the 100 ms
 * limit is met to the millisecond. Trackers send into the fixture's channel, and draining it both
 * counts and removes the reports so far.
 */
#include "transfer/progress_tracker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "identity/tests/device_ids.hpp"

namespace vhb::transfer {
namespace {

using std::chrono::milliseconds;

class ProgressTrackerTest : public ::testing::Test {
 protected:
  // Must be declared before `use_clock`, which holds on to it: members are destroyed in reverse
  // order, so the clock outlives its use.
  rt::TestClock clock;
  rt::ScopedClock use_clock{clock};
  std::pair<rt::Sender<TransferProgress>, rt::Receiver<TransferProgress>> channel =
      rt::unbounded_channel<TransferProgress>();
  TransferManifest manifest = [] {
    TransferManifest m;
    m.transfer_id = "t1";
    m.files.resize(3);
    m.total_size = 4000;
    return m;
  }();

  std::vector<TransferProgress> drain() {
    std::vector<TransferProgress> out;
    for (auto p = channel.second.take(); p; p = channel.second.take()) out.push_back(*p);
    return out;
  }
};

TEST_F(ProgressTrackerTest, FirstReportGoesOutThenOnePerHundredMillisecondsUnlessForced) {
  ProgressTracker t(channel.first, manifest, true, testing::filled_device_id(9));
  EXPECT_TRUE(drain().empty());  // building reports nothing
  // Of three reports at 0, 0 and 99 ms just the first goes out.
  t.report(false);
  t.report(false);
  clock.advance(milliseconds(99));
  t.report(false);
  EXPECT_EQ(drain().size(), 1U);
  t.report(true);
  EXPECT_EQ(drain().size(), 1U);
  // The clock now reads 199 ms, exactly 100 ms after the forced report, so a full interval counts
  // as enough.
  clock.advance(milliseconds(100));
  t.current_file = "a/b";
  t.files_done = 1;
  t.report(false);
  const auto got = drain();
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].transfer_id, "t1");
  EXPECT_EQ(got[0].direction, TransferDirection::receive);
  EXPECT_EQ(got[0].peer, testing::filled_device_id(9));
  EXPECT_EQ(got[0].current_file, "a/b");
  EXPECT_EQ(got[0].files_done, 1U);
  EXPECT_EQ(got[0].files_total, 3U);
  EXPECT_EQ(got[0].bytes_total, 4000U);
}

TEST_F(ProgressTrackerTest, RateCountsOnlyTheBytesOfThisRun) {
  ProgressTracker t(channel.first, manifest, false, testing::filled_device_id(9));
  // With 2000 bytes there from before, the rate is (3000 - 2000) / 2 s = 500; counting all 3000
  // bytes would give 1500.
  t.resumed_from = 2000;
  t.bytes_done = 2000;
  clock.advance(std::chrono::seconds(2));
  t.bytes_done = 3000;
  t.report(false);
  const auto got = drain();
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].direction, TransferDirection::send);
  EXPECT_EQ(got[0].resumed_from, 2000U);
  EXPECT_DOUBLE_EQ(got[0].bytes_per_sec, 500.0);
}

TEST_F(ProgressTrackerTest, NoSinkOrAClosedChannelChangesNothing) {
  ProgressTracker none(std::nullopt, manifest, false, testing::filled_device_id(1));
  none.report(true);
  // The clock has not moved since the tracker was built, so the rate must come out as 0 even with
  // no time elapsed.
  EXPECT_EQ(none.last().bytes_per_sec, 0.0);
  ProgressTracker t(channel.first, manifest, false, testing::filled_device_id(1));
  channel.second.close();
  t.bytes_done = 10;
  t.report(true);  // dropped silently
  EXPECT_EQ(t.last().bytes_done, 10U);
}

}  // namespace
}  // namespace vhb::transfer
