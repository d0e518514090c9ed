// Reading requests: the fixture of stated outcomes, read on both entries,
// and the method table.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/request.hpp"
#include "testing/paths.hpp"

namespace vhb::agent {
namespace {

// The lines of a fixture file, each parsed as a JSON value (a repeated key keeps its last value).
std::vector<std::pair<std::size_t, nlohmann::json>> fixture_lines(std::string_view name) {
  std::ifstream in(testing::source_file(std::string("src/agent/tests/") + std::string(name)));
  // An ASSERT cannot be used in a function that returns a value. After a failed open the loop
  // reads nothing and the caller gets an empty list.
  EXPECT_TRUE(in) << name;
  std::vector<std::pair<std::size_t, nlohmann::json>> lines;
  std::string line;
  // Blank lines are skipped but still counted, so the number in a failure message is the real line
  // number of the file.
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (line.empty()) continue;
    lines.emplace_back(number, nlohmann::json::parse(line));
  }
  return lines;
}

// A row without "entry" must give the same outcome on both entries. With it, "ipc" selects that
// entry and any other value selects the desktop.
std::vector<Entry> entries_of(const nlohmann::json& row) {
  if (!row.contains("entry")) return {Entry::ipc, Entry::desktop};
  return {row["entry"] == "ipc" ? Entry::ipc : Entry::desktop};
}

const char* entry_name(Entry e) { return e == Entry::ipc ? "ipc" : "desktop"; }

// Compares two values as JSON and shows both as text (printing a JSON value
// through the test framework's printers costs more compile time than the test).
::testing::AssertionResult same_json(const nlohmann::json& got, const nlohmann::json& want) {
  // Compares values, not text: key order does not matter, and nlohmann::json treats 1 and 1.0 as
  // equal.
  if (got == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got.dump() << "\n  expected " << want.dump();
}

TEST(RequestFixture, EveryLineReadsAsStatedOnItsEntries) {
  const auto lines = fixture_lines("requests.jsonl");
  // Without a lower limit, a missing or shortened fixture would let the loop pass with little or
  // nothing checked.
  ASSERT_GT(lines.size(), 500U);
  for (const auto& [number, row] : lines) {
    for (const Entry entry : entries_of(row)) {
      SCOPED_TRACE(::testing::Message() << "requests.jsonl:" << number << " (" << entry_name(entry) << ")");
      const auto read = read_request(row["req"], entry);
      // The row is const, and indexing a const JSON object requires the key to exist, so optional
      // keys are tested with contains first.
      if (row.contains("error")) {
        ASSERT_FALSE(read) << read->serialize()->dump();
        EXPECT_EQ(read.error().display(), row["error"].get<std::string>());
        continue;
      }
      ASSERT_TRUE(read) << read.error().display();
      const auto written = read->serialize();
      ASSERT_TRUE(written) << written.error().display();
      EXPECT_TRUE(same_json(*written, row["request"]));
      // The written form reads back as the same request.
      const auto again = read_request(row["request"], entry);
      ASSERT_TRUE(again) << again.error().display();
      EXPECT_TRUE(*again == *read);
    }
  }
}

// Searches to any depth; iterating an object visits its values. For example {"a":[1,null]} gives
// true, while an empty object or a string gives false.
bool holds_null(const nlohmann::json& v) {
  if (v.is_null()) return true;
  if (!v.is_structured()) return false;
  for (const auto& x : v)
    if (holds_null(x)) return true;
  return false;
}

// Every method with params, given in full (every optional, nested records as
// objects and as arrays) and at its least: read, written, read back, equal.
TEST(RequestRoundTrip, EveryParamsMethodFullAndMinimal) {
  const auto lines = fixture_lines("round_trips.jsonl");
  // One flag per method index, used twice: to reject a second line for the same method, and at the
  // end to find methods that have no line.
  std::vector<bool> covered(kMethodCount, false);
  for (const auto& [number, row] : lines) {
    SCOPED_TRACE(::testing::Message() << "round_trips.jsonl:" << number);
    const auto method = read_request_method(row["method"].get<std::string>());
    ASSERT_TRUE(method);
    EXPECT_FALSE(is_unit_method(*method));
    EXPECT_FALSE(covered[*method]) << "one line per method";
    covered[*method] = true;
    // A null could stand for a value that was left out, which would weaken the claim that this
    // form fills everything.
    EXPECT_FALSE(holds_null(row["full"])) << "the full form gives every optional";
    for (const Entry entry : {Entry::ipc, Entry::desktop}) {
      // Each pair names the input and the form it must be written as. Array input must come out as
      // the full object form, and minimal input has its own expected form. A row may lack an
      // input, which is then skipped.
      for (const auto& [input, expected] :
           {std::pair{"full", "full"}, std::pair{"minimal", "minimal_request"}, std::pair{"arrays", "full"}}) {
        if (!row.contains(input)) continue;
        SCOPED_TRACE(::testing::Message() << input << " (" << entry_name(entry) << ")");
        const auto read = read_request(row[input], entry);
        ASSERT_TRUE(read) << read.error().display();
        EXPECT_EQ(read->method_index(), *method);
        const auto written = read->serialize();
        ASSERT_TRUE(written) << written.error().display();
        EXPECT_TRUE(same_json(*written, row[expected]));
        // Through JSON text as well, as the IPC pipe carries it.
        const auto back = read_request(nlohmann::json::parse(written->dump()), entry);
        ASSERT_TRUE(back) << back.error().display();
        EXPECT_TRUE(*back == *read);
      }
    }
    // If both forms were equal, the row would show nothing about optional params.
    EXPECT_FALSE(same_json(row["full"], row["minimal_request"]));
  }
  // Works in both directions: a method with params needs a line, and a unit method must not have
  // one.
  for (std::size_t i = 0; i < kMethodCount; ++i) EXPECT_EQ(covered[i], !is_unit_method(i)) << method_names()[i];
}

// Positions matter here, not just names, since a request reports its method by index. Of the 74
// names 17 are unit methods, which leaves 57 that need a line in the round-trip fixture. Adding or
// moving a method means updating these numbers.
TEST(MethodTable, SeventyFourNamesWithTheUnitMethodsAtTheirIndices) {
  const auto names = method_names();
  ASSERT_EQ(names.size(), 74U);
  const std::vector<std::size_t> units = {0, 1, 2, 3, 8, 28, 38, 42, 51, 53, 56, 58, 60, 64, 68, 69, 73};
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (is_unit_method(i)) found.push_back(i);
    // Looking up a name must lead back to its own position, which also rules out duplicate names.
    const auto index = read_request_method(names[i]);
    ASSERT_TRUE(index);
    EXPECT_EQ(*index, i);
  }
  EXPECT_EQ(found, units);
  const std::vector<std::pair<std::size_t, std::string_view>> spots = {
      {0, "status"},      {4, "pair_with"},         {20, "camera_webcam_url"}, {37, "print_file"},
      {55, "team_apply"}, {66, "transfer_history"}, {72, "history_has_path"},  {73, "shutdown"}};
  for (const auto& [i, name] : spots) EXPECT_EQ(names[i], name);

  // Builds the list as the error prints it: the first name gets a backtick, later ones a comma, a
  // space and a backtick. As it is made from the table itself, it cannot reveal a wrong name, so
  // the literal checks below pin both ends.
  std::string all;
  for (const auto n : names) all += (all.empty() ? "`" : ", `") + std::string(n) + "`";
  const auto unknown = read_request_method("Status");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "unknown variant `Status`, expected one of " + all);
  EXPECT_TRUE(unknown.error().display().starts_with(
      "unknown variant `Status`, expected one of `status`, `get_state`, `discovered`, "));
  EXPECT_TRUE(unknown.error().display().ends_with("`history_has_path`, `shutdown`"));
}

TEST(MethodTable, EachRequestKnowsItsMethod) {
  const Request pair = req::PairWith{.uri = "u"};
  EXPECT_EQ(pair.method_index(), 4U);
  EXPECT_EQ(pair.method_name(), "pair_with");
  const Request history = req::TransferHistory{};
  EXPECT_EQ(history.method_name(), "transfer_history");
  EXPECT_EQ(req::record_name<req::TransferHistory>, "variant Request::TransferHistory");
  EXPECT_EQ(req::record_name<req::Disconnect>, "variant Request::Disconnect");
  // Copies and moves keep the params.
  Request copy = pair;
  EXPECT_TRUE(copy == pair);
  Request moved = std::move(copy);
  EXPECT_TRUE(moved == pair);
  // Assigns a different request type over the one held, so the old params must be replaced
  // completely and equality must tell the types apart.
  moved = history;
  EXPECT_TRUE(moved == history);
  EXPECT_FALSE(moved == pair);
}

}  // namespace
}  // namespace vhb::agent
