/*
 * Checks what the logging macros evaluate and when, and how the process filter decides whether an
 * event is enabled. Each test installs a filter through FilterGuard; where events must be seen, a
 * CaptureSink collects them. Counters raised by lambdas and by the Counted formatter show whether
 * arguments were evaluated or formatted.
 */
#include "log/capture.hpp"
#include "log/log.hpp"
#include "log/tests/filter_guard.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vhb::log {
namespace {

// A value whose formatting the test can count.
struct Counted {
  // A pointer, so that copies of the value still add to the test's one counter.
  int* formatted;
};

}  // namespace
}  // namespace vhb::log

template <>
struct fmt::formatter<vhb::log::Counted> : fmt::formatter<std::string_view> {
  auto format(const vhb::log::Counted& c, fmt::format_context& ctx) const {
    ++*c.formatted;
    return fmt::format_to(ctx.out(), "counted");
  }
};

namespace vhb::log {
namespace {

TEST(Macros, DisabledEventsDoNotEvaluateTheirFields) {
  // vhb_node stops at warn, which disables the debug and info events; vhb_session has its own
  // stricter level, which disables its warn.
  FilterGuard guard("warn,vhb_session=error");
  int evaluated = 0;
  int formatted = 0;
  const auto expensive = [&] {
    ++evaluated;
    return std::string("value");
  };
  VHB_LOG_DEBUG("vhb_node", "m", field("x", expensive()), field("c", Counted{&formatted}));
  VHB_LOG_INFO("vhb_node", "m", field("x", expensive()), field("c", Counted{&formatted}));
  VHB_LOG_WARN("vhb_session", "m", field("x", expensive()), field("c", Counted{&formatted}));
  EXPECT_EQ(evaluated, 0);
  EXPECT_EQ(formatted, 0);
}

TEST(Macros, EnabledEventsEvaluateEachFieldOnce) {
  // The filter is off, so the event below is enabled only because a CaptureSink is present.
  FilterGuard guard("off");
  CaptureSink capture;
  int evaluated = 0;
  int formatted = 0;
  const auto expensive = [&] {
    ++evaluated;
    return std::string("value");
  };
  VHB_LOG_DEBUG("vhb_node", "m", field("x", expensive()), field("c", Counted{&formatted}));
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(capture.find("vhb_node", "m")->value("c"), "counted");
}

TEST(Macros, TakeNoFieldsAndEvaluateTargetOnce) {
  FilterGuard guard("off");
  CaptureSink capture;
  int targets = 0;
  const auto target = [&] {
    ++targets;
    return std::string_view("vhb_discovery");
  };
  VHB_LOG_ERROR(target(), "no fields");
  EXPECT_EQ(targets, 1);
  const auto event = capture.find("vhb_discovery", "no fields");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->level, Level::error);
  EXPECT_TRUE(event->fields.empty());
}

TEST(Macros, ActAsOneStatement) {
  FilterGuard guard("off");
  CaptureSink capture;
  const bool branch = false;
  // The missing braces are the test: a macro expanding to several statements would cut the else
  // from its if, and an open if inside it would take the else for itself.
  if (branch) VHB_LOG_WARN("vhb_node", "then");
  else VHB_LOG_WARN("vhb_node", "else");
  EXPECT_EQ(capture.count("vhb_node", "then"), 0u);
  EXPECT_EQ(capture.count("vhb_node", "else"), 1u);
}

TEST(Enabled, FollowsTheProcessFilter) {
  // The most specific directive wins: vhb_transport::tcp takes debug from vhb_transport, while
  // vhb_transport::registry is silenced even for errors.
  FilterGuard guard("info,vhb_transport=debug,vhb_transport::registry=off");
  EXPECT_FALSE(enabled(Level::debug, "vhb_node"));
  EXPECT_TRUE(enabled(Level::info, "vhb_node"));
  EXPECT_TRUE(enabled(Level::debug, "vhb_transport::tcp"));
  EXPECT_FALSE(enabled(Level::error, "vhb_transport::registry"));
  EXPECT_FALSE(enabled(Level::off, "vhb_node"));
}

}  // namespace
}  // namespace vhb::log
