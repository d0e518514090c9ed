// What reaches stderr. Each case runs in a child process (a death test), so it
// gets a fresh process state for init_from_env and its stderr can be matched.
#include "log/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vhb::log {
namespace {

// The doubled backslash reaches the regex as \. and so matches a literal dot.
const std::string kStamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z";

class Output : public testing::Test {
 protected:
  // This style runs the test binary again for the child; a plain fork would inherit whatever
  // filter the parent already had.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// One event per level, so the lines that come out show exactly where the threshold lies.
void log_at_each_level() {
  VHB_LOG_DEBUG("vhb_node", "debug event");
  VHB_LOG_INFO("vhb_node", "info event");
  VHB_LOG_WARN("vhb_node", "warn event");
  VHB_LOG_ERROR("vhb_node", "error event");
}

// gtest searches for the pattern anywhere in stderr, so ^ and $ are what rule out extra lines. Two
// spaces precede WARN and INFO: a separator and the level's padding. In the pattern, \\\\n matches
// a written backslash and n, while \n is a real line end.
TEST_F(Output, OneLinePerEventWithUtcTimestamp) {
  EXPECT_EXIT(
      {
        set_filter(Filter::parse("info"));
        VHB_LOG_WARN("vhb_node", "dial failed", field("peer", "ABCDE-FGHIJ"),
                     field("error", "operation timed out after 10s"));
        VHB_LOG_INFO("vhb_session", "closed", field("reason", "line\nbreak"));
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "^" + kStamp + "  WARN vhb_node: dial failed peer=ABCDE-FGHIJ error=\"operation timed out after 10s\"\n" +
          kStamp + "  INFO vhb_session: closed reason=\"line\\\\nbreak\"\n$");
}

// The child inherits the environment of whoever runs the tests, so the variable is removed
// explicitly.
TEST_F(Output, UnsetVariableMeansWarn) {
  EXPECT_EXIT(
      {
        ::unsetenv("VHB_LOG");
        init_from_env();
        log_at_each_level();
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "^" + kStamp + "  WARN vhb_node: warn event\n" + kStamp + " ERROR vhb_node: error event\n$");
}

// Set but empty counts as unset, not as an invalid directive: no vhb_log line is expected.
TEST_F(Output, EmptyVariableMeansWarn) {
  EXPECT_EXIT(
      {
        ::setenv("VHB_LOG", "", 1);
        init_from_env();
        log_at_each_level();
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "^" + kStamp + "  WARN vhb_node: warn event\n" + kStamp + " ERROR vhb_node: error event\n$");
}

// A directive for vhb_node::dial does not reach up to vhb_node, which keeps the default of error;
// of the four common events just one comes out.
TEST_F(Output, VariableSetsTheFilter) {
  EXPECT_EXIT(
      {
        ::setenv("VHB_LOG", "error,vhb_node::dial=debug", 1);
        init_from_env();
        log_at_each_level();
        VHB_LOG_DEBUG("vhb_node::dial", "trying endpoint");
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "^" + kStamp + " ERROR vhb_node: error event\n" + kStamp + " DEBUG vhb_node::dial: trying endpoint\n$");
}

// Each bad directive gets its own line, trimmed of spaces, and the second init_from_env() repeats
// none. The valid "info" is discarded with them, so the info event stays out.
TEST_F(Output, AnInvalidDirectiveIsReportedOnceAndTheFilterIsWarn) {
  EXPECT_EXIT(
      {
        ::setenv("VHB_LOG", "info, loud ,vhb_node=", 1);
        init_from_env();
        init_from_env();
        VHB_LOG_DEBUG("vhb_node", "debug event");
        VHB_LOG_INFO("vhb_node", "info event");
        VHB_LOG_WARN("vhb_node", "warn event");
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "^" + kStamp + "  WARN vhb_log: invalid VHB_LOG directive, using \"warn\" directive=loud\n" + kStamp +
          "  WARN vhb_log: invalid VHB_LOG directive, using \"warn\" directive=\"vhb_node=\"\n" + kStamp +
          "  WARN vhb_node: warn event\n$");
}

// Directives are split at commas, not spaces, so the whole text is reported as one.
TEST_F(Output, TextThatIsNoFilterMeansWarn) {
  EXPECT_EXIT(
      {
        ::setenv("VHB_LOG", "verbose please", 1);
        init_from_env();
        VHB_LOG_INFO("vhb_node", "info event");
        VHB_LOG_WARN("vhb_node", "warn event");
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "^" + kStamp + "  WARN vhb_log: invalid VHB_LOG directive, using \"warn\" directive=\"verbose please\"\n" +
          kStamp + "  WARN vhb_node: warn event\n$");
}

// Honouring "off" would hide the report as well; one bad directive replaces the entire filter with
// warn, so both the report and later warnings appear.
TEST_F(Output, AnOffFilterWithAnInvalidDirectiveIsWarn) {
  EXPECT_EXIT(
      {
        ::setenv("VHB_LOG", "off,bad", 1);
        init_from_env();
        log_at_each_level();
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "^" + kStamp + "  WARN vhb_log: invalid VHB_LOG directive, using \"warn\" directive=bad\n" + kStamp +
          "  WARN vhb_node: warn event\n" + kStamp + " ERROR vhb_node: error event\n$");
}

// The second call sees "debug" in the environment but changes nothing, so error remains the
// threshold.
TEST_F(Output, FirstInstalledFilterStays) {
  EXPECT_EXIT(
      {
        ::setenv("VHB_LOG", "error", 1);
        init_from_env();
        ::setenv("VHB_LOG", "debug", 1);
        init_from_env();
        log_at_each_level();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^" + kStamp + " ERROR vhb_node: error event\n$");
}

}  // namespace
}  // namespace vhb::log
