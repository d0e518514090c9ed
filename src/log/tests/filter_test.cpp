/*
 * Runs a table of directive texts through Filter::parse and compares the resulting levels, skipped
 * directives and decisions with the expected ones. Each row is one parameterized test, which also
 * parses the filter's canonical text again to show that nothing was lost. The plain tests at the
 * end cover the default filter, the off level and the exact canonical text. No process filter is
 * involved, as each test builds its own Filter values.
 */
#include "log/filter.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vhb::log {
namespace {

// One question put to a parsed filter and its expected answer. Probes are most useful in pairs on
// both sides of a threshold, such as info refused and warn accepted under "warn".
struct Probe {
  Level level;
  std::string target;
  bool enabled;
};

// One row of the table. The rows are built by position, so the field order here must match the
// order of the columns.
struct FilterCase {
  // Also becomes the test name through the generator at the end of the table, so it must be unique
  // and hold only letters, digits and underscores.
  std::string name;
  std::string directives;
  Level default_level;
  // The minimum over the default and all target levels, so it can be lower than the default:
  // "warn,vhb_transport=debug" expects warn there and debug here.
  Level most_verbose;
  // Expected in input order and already trimmed. Blank pieces between commas do not belong here,
  // since the parser ignores them.
  std::vector<std::string> invalid;
  std::vector<Probe> probes;
};

// GoogleTest finds this overload through the argument's namespace and prints the row name in its
// messages instead of a dump of the object's bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FilterTable : public testing::TestWithParam<FilterCase> {};

// Checks the stored levels first and the decisions after them, so a failing probe can be told
// apart from a wrong parse. The checks are EXPECTs, so one run reports all mismatches of a row.
TEST_P(FilterTable, ParsesAndMatches) {
  const FilterCase& c = GetParam();
  const Filter filter = Filter::parse(c.directives);
  // For a row with targets but no bare level, such as "vhb_node=info", this is off; for a row with
  // nothing valid it is warn.
  EXPECT_EQ(filter.default_level(), c.default_level);
  // A replaced directive must leave no trace: "vhb_node=debug,vhb_node=error" expects error, not
  // debug.
  EXPECT_EQ(filter.most_verbose(), c.most_verbose);
  // The comparison covers order and exact text, so "=debug" and "a=b=c" must come back whole, not
  // as their split parts.
  EXPECT_EQ(filter.invalid_directives(), c.invalid);
  for (const Probe& p : c.probes) {
    // With "info,vhb_transport=debug,vhb_transport::registry=error", a debug event under
    // vhb_transport::registry passes the quick comparison, as the lowest level is debug, and is
    // then refused by the longer target's error level.
    EXPECT_EQ(filter.enabled(p.level, p.target), p.enabled)
        << "level " << level_name(p.level) << " target " << p.target;
  }
  // The canonical form means the same filter and parses cleanly.
  const Filter again = Filter::parse(filter.to_string());
  // Holds for rows with invalid directives too, since the canonical text is built from accepted
  // levels and targets only.
  EXPECT_TRUE(again.invalid_directives().empty());
  // Equal texts stand for equal filters here: the text contains the default and every target with
  // its level, in lookup order.
  EXPECT_EQ(again.to_string(), filter.to_string());
}

// Columns: name, VHB_LOG text, default level, most verbose level, skipped
// directives, then probes {event level, target, enabled}.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Directives, FilterTable,
    testing::Values(
        FilterCase{"empty_is_warn", "", Level::warn, Level::warn, {},
                   {{Level::debug, "vhb_node", false}, {Level::info, "vhb_node", false},
                    {Level::warn, "vhb_node", true}, {Level::error, "vhb_session", true}}},
        FilterCase{"blank_is_warn", " \t ", Level::warn, Level::warn, {},
                   {{Level::info, "vhb_node", false}, {Level::warn, "x", true}}},
        FilterCase{"only_commas_is_warn", ", ,,", Level::warn, Level::warn, {},
                   {{Level::warn, "vhb_node", true}}},
        FilterCase{"bare_debug", "debug", Level::debug, Level::debug, {},
                   {{Level::debug, "vhb_node", true}, {Level::error, "x", true}}},
        FilterCase{"bare_info", "info", Level::info, Level::info, {},
                   {{Level::debug, "vhb_node", false}, {Level::info, "vhb_node", true}}},
        FilterCase{"bare_error", "error", Level::error, Level::error, {},
                   {{Level::warn, "vhb_node", false}, {Level::error, "vhb_node", true}}},
        FilterCase{"trace_is_debug", "trace", Level::debug, Level::debug, {},
                   {{Level::debug, "vhb_node", true}}},
        FilterCase{"later_bare_level_wins", "debug,error", Level::error, Level::error, {},
                   {{Level::warn, "vhb_node", false}}},
        FilterCase{"target_covers_sub_targets", "warn,vhb_transport=debug", Level::warn, Level::debug, {},
                   {{Level::debug, "vhb_transport", true},
                    {Level::debug, "vhb_transport::registry", true},
                    {Level::debug, "vhb_transport::registry::race", true},
                    {Level::debug, "vhb_transporter", false},
                    {Level::debug, "vhb_transport_quic", false},
                    {Level::debug, "vhb", false},
                    {Level::debug, "vhb_node", false},
                    {Level::warn, "vhb_transporter", true}}},
        FilterCase{"longest_target_wins", "info,vhb_transport=debug,vhb_transport::registry=error",
                   Level::info, Level::debug, {},
                   {{Level::debug, "vhb_transport::registry", false},
                    {Level::warn, "vhb_transport::registry", false},
                    {Level::error, "vhb_transport::registry::x", true},
                    {Level::debug, "vhb_transport::tcp", true},
                    {Level::debug, "vhb_node", false},
                    {Level::info, "vhb_node", true}}},
        FilterCase{"longest_wins_whatever_the_order", "vhb_transport::registry=error,vhb_transport=debug",
                   Level::off, Level::debug, {},
                   {{Level::debug, "vhb_transport::registry", false},
                    {Level::debug, "vhb_transport::mux", true}}},
        FilterCase{"targets_without_bare_level_leave_others_off", "vhb_node=info", Level::off, Level::info, {},
                   {{Level::info, "vhb_node", true}, {Level::error, "vhb_session", false}}},
        FilterCase{"later_directive_for_target_wins", "vhb_node=debug,vhb_node=error", Level::off, Level::error, {},
                   {{Level::warn, "vhb_node", false}, {Level::error, "vhb_node", true}}},
        FilterCase{"off_everywhere", "off", Level::off, Level::off, {},
                   {{Level::error, "vhb_node", false}, {Level::debug, "vhb_node", false}}},
        FilterCase{"off_for_one_target", "debug,vhb_discovery=off", Level::debug, Level::debug, {},
                   {{Level::error, "vhb_discovery", false},
                    {Level::error, "vhb_discovery::beacon", false},
                    {Level::debug, "vhb_node", true}}},
        FilterCase{"case_insensitive_levels", "WARN,vhb_node=Debug,vhb_ipc=OFF,vhb_mux=TrAcE",
                   Level::warn, Level::debug, {},
                   {{Level::debug, "vhb_node", true}, {Level::warn, "vhb_ipc", false},
                    {Level::debug, "vhb_mux", true}}},
        FilterCase{"targets_are_case_sensitive", "error,vhb_node=debug", Level::error, Level::debug, {},
                   {{Level::debug, "VHB_NODE", false}, {Level::debug, "vhb_node", true}}},
        FilterCase{"whitespace_around_directives", "  info , vhb_node = debug\t,\n", Level::info, Level::debug, {},
                   {{Level::debug, "vhb_node", true}, {Level::debug, "vhb_session", false},
                    {Level::info, "vhb_session", true}}},
        FilterCase{"invalid_directives_skipped", "info,verbose,vhb_node=loud,=debug,a=b=c",
                   Level::info, Level::info, {"verbose", "vhb_node=loud", "=debug", "a=b=c"},
                   {{Level::info, "vhb_node", true}, {Level::debug, "vhb_node", false}}},
        FilterCase{"invalid_targets_skipped", "error,vhb node=debug,vhb_node:=debug,::x=debug,x::=debug,a:b=info",
                   Level::error, Level::error,
                   {"vhb node=debug", "vhb_node:=debug", "::x=debug", "x::=debug", "a:b=info"},
                   {{Level::debug, "vhb node", false}, {Level::warn, "a:b", false}}},
        FilterCase{"bare_target_is_invalid", "vhb_node", Level::warn, Level::warn, {"vhb_node"},
                   {{Level::info, "vhb_node", false}, {Level::warn, "vhb_node", true}}},
        FilterCase{"nothing_valid_is_warn", "bogus,vhb_node=", Level::warn, Level::warn, {"bogus", "vhb_node="},
                   {{Level::info, "vhb_node", false}, {Level::warn, "vhb_session", true}}}),
    [](const testing::TestParamInfo<FilterCase>& param) { return param.param.name; });
// clang-format on

TEST(Filter, DefaultConstructedIsWarn) {
  const Filter filter;
  // The default constructor does not go through parse, so its member initializers have to give the
  // same result as parsing an empty text.
  EXPECT_EQ(filter.to_string(), "warn");
  // Info and warn are neighbouring levels, so this pair pins the threshold exactly.
  EXPECT_FALSE(filter.enabled(Level::info, "vhb_node"));
  EXPECT_TRUE(filter.enabled(Level::warn, "vhb_node"));
}

// The filter is fully open, so only the explicit test for off can refuse this: as a number, off
// (4) is above debug (0).
TEST(Filter, NoEventIsEmittedAtOff) { EXPECT_FALSE(Filter::parse("debug").enabled(Level::off, "vhb_node")); }

TEST(Filter, CanonicalForm) {
  // vhb_a is stored as info and later overwritten with warn in its old place. The sort then puts
  // vhb_a::b, with 8 characters, ahead of vhb_a with 5, and the bare level moves to the front.
  EXPECT_EQ(Filter::parse(" vhb_a=INFO , Debug, vhb_a::b=off,vhb_a=warn").to_string(), "debug,vhb_a::b=off,vhb_a=warn");
  // "trace" is stored as debug and is written that way. The implied default appears as an explicit
  // "off".
  EXPECT_EQ(Filter::parse("vhb_node=trace").to_string(), "off,vhb_node=debug");
}

}  // namespace
}  // namespace vhb::log
