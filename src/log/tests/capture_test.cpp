/*
 * Checks that a live CaptureSink receives events independently of the process filter, down to its
 * own level, and that this ends when it is destroyed. Each test first installs a known filter
 * through FilterGuard, then creates the capture, logs through the macros and inspects what was
 * kept. As the capture is declared after the guard, it is destroyed before the old filter returns.
 */
#include "log/capture.hpp"

#include "log/log.hpp"
#include "log/tests/filter_guard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vhb::log {
namespace {

TEST(CaptureSink, SeesDebugEventsWhenTheFilterIsWarn) {
  FilterGuard guard("warn");
  EXPECT_FALSE(enabled(Level::debug, "vhb_connection"));
  {
    CaptureSink capture;
    // The filter is still "warn"; the live capture alone makes debug enabled, and without that the
    // macro below would skip its emit call.
    EXPECT_TRUE(enabled(Level::debug, "vhb_connection"));
    VHB_LOG_DEBUG("vhb_connection", "connect failed, retrying", field("error", "operation timed out after 10s"),
                  field("attempt", 2));
    const auto event = capture.find("vhb_connection", "connect failed, retrying");
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->level, Level::debug);
    EXPECT_EQ(event->target, "vhb_connection");
    const std::vector<std::pair<std::string, std::string>> fields = {{"error", "operation timed out after 10s"},
                                                                     {"attempt", "2"}};
    // Fields keep their call order, and the integer 2 is stored as its display text "2".
    EXPECT_EQ(event->fields, fields);
    EXPECT_EQ(event->value("attempt"), "2");
    // An absent field gives no value, which differs from a field holding an empty text.
    EXPECT_EQ(event->value("peer"), std::nullopt);
  }
  // Gone with the capture.
  EXPECT_FALSE(enabled(Level::debug, "vhb_connection"));
}

TEST(CaptureSink, SeesEventsTheFilterTurnsOff) {
  FilterGuard guard("off");
  CaptureSink capture;
  VHB_LOG_ERROR("vhb_ipc", "ipc accept failed", field("error", "broken pipe"));
  EXPECT_EQ(capture.count("vhb_ipc", "ipc accept failed"), 1u);
}

TEST(CaptureSink, KeepsOnlyEventsAtOrAboveItsLevel) {
  FilterGuard guard("off");
  CaptureSink capture(Level::info);
  EXPECT_FALSE(enabled(Level::debug, "vhb_node"));
  // Dropped by the macro's own check, since debug is below the capture's info level and the filter
  // is off.
  VHB_LOG_DEBUG("vhb_node", "quiet");
  VHB_LOG_INFO("vhb_node", "transfer interrupted; will resume", field("attempt", 1));
  VHB_LOG_WARN("vhb_node", "loud");
  const auto events = capture.events();
  // Stops the test on a wrong size, because the indexing below needs two elements.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "transfer interrupted; will resume");
  EXPECT_EQ(events[0].level, Level::info);
  EXPECT_EQ(events[1].message, "loud");
  EXPECT_EQ(events[1].level, Level::warn);
}

TEST(CaptureSink, FindCountAndClear) {
  FilterGuard guard("off");
  CaptureSink capture;
  VHB_LOG_DEBUG("vhb_transport::registry", "trying endpoint", field("endpoint", "127.0.0.1:1/tcp"));
  VHB_LOG_DEBUG("vhb_transport::registry", "trying endpoint", field("endpoint", "127.0.0.1:2/tcp"));
  VHB_LOG_DEBUG("vhb_transport::registry", "endpoint failed", field("endpoint", "127.0.0.1:1/tcp"));
  EXPECT_EQ(capture.count("vhb_transport::registry", "trying endpoint"), 2u);
  // Capture lookups compare the whole target: the parent name does not match its sub-targets,
  // unlike in a filter directive.
  EXPECT_EQ(capture.count("vhb_transport", "trying endpoint"), 0u);
  // Two events match, and the earlier one is returned, the one with port 1.
  EXPECT_EQ(capture.find("vhb_transport::registry", "trying endpoint")->value("endpoint"), "127.0.0.1:1/tcp");
  EXPECT_FALSE(capture.find("vhb_transport::registry", "no such message").has_value());
  capture.clear();
  EXPECT_TRUE(capture.events().empty());
  EXPECT_EQ(capture.count("vhb_transport::registry", "trying endpoint"), 0u);
}

TEST(CaptureSink, CollectsEventsFromManyThreads) {
  FilterGuard guard("off");
  CaptureSink capture;
  constexpr int kThreads = 4;
  constexpr int kEvents = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < kEvents; ++i) VHB_LOG_DEBUG("vhb_mux", "frame", field("thread", t), field("i", i));
    });
  }
  // Reading while the writers run is part of what is tested.
  for (int i = 0; i < 200; ++i) (void)capture.count("vhb_mux", "frame");
  // The exact count holds only once all writers are done: 4 threads times 500 events is 2000.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(capture.count("vhb_mux", "frame"), static_cast<std::size_t>(kThreads * kEvents));
}

}  // namespace
}  // namespace vhb::log
