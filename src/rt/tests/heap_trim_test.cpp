#include "rt/heap_trim.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "rt/tests/rt_test_support.hpp"

namespace vhb::rt {
namespace {

struct HeapTrimTest : RtTest {
  WorkerPool pool{1};
  std::uint64_t before = heap_trims_requested();
  // Moves virtual time on and runs what fell due.
  std::uint64_t trims_after(Duration d) {
    clock.advance(d);
    vhb::testing::run_ready(ioc);
    return heap_trims_requested() - before;
  }
};

TEST_F(HeapTrimTest, TheLastChurnToEndAsksForOneTrimOnceTheDelayHasPassed) {
  std::optional<HeapChurn> first(std::in_place, ex(), pool);
  std::optional<HeapChurn> second(std::in_place, ex(), pool);
  first.reset();
  EXPECT_EQ(trims_after(kHeapTrimDelay), 0U);  // the second still runs
  second.reset();
  EXPECT_EQ(trims_after(kHeapTrimDelay - std::chrono::milliseconds(1)), 0U);
  EXPECT_EQ(trims_after(std::chrono::milliseconds(1)), 1U);
  EXPECT_EQ(trims_after(std::chrono::hours(1)), 1U);
}

TEST_F(HeapTrimTest, AChurnStartedWithinTheDelayPutsTheTrimOffUntilItEnds) {
  std::optional<HeapChurn> churn(std::in_place, ex(), pool);
  churn.reset();
  EXPECT_EQ(trims_after(kHeapTrimDelay / 2), 0U);
  churn.emplace(ex(), pool);
  EXPECT_EQ(trims_after(kHeapTrimDelay), 0U);
  churn.reset();
  churn.emplace(ex(), pool);  // back to back: the pages stay for this one
  churn.reset();
  EXPECT_EQ(trims_after(kHeapTrimDelay), 1U);
}

// What the thread keeps for reuse is let go when a trim falls due on it,
// each time, and not while a churn runs.
TEST_F(HeapTrimTest, TheThreadsKeptMemoryIsReleasedBeforeEachTrim) {
  int released = 0;
  const KeptMemory kept([&released] { ++released; });
  std::optional<HeapChurn> churn(std::in_place, ex(), pool);
  EXPECT_EQ(trims_after(kHeapTrimDelay), 0U);
  EXPECT_EQ(released, 0);
  churn.reset();
  EXPECT_EQ(trims_after(kHeapTrimDelay), 1U);
  EXPECT_EQ(released, 1);
  churn.emplace(ex(), pool);
  churn.reset();
  EXPECT_EQ(trims_after(kHeapTrimDelay), 2U);
  EXPECT_EQ(released, 2);
}

TEST_F(HeapTrimTest, AJoinedPoolIsNotAskedToTrim) {
  std::optional<HeapChurn> churn(std::in_place, ex(), pool);
  churn.reset();
  pool.join();
  EXPECT_EQ(trims_after(kHeapTrimDelay), 0U);
}

}  // namespace
}  // namespace vhb::rt
