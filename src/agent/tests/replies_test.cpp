// The reply writers and the agent's pushes against the golden table, the
// table against an independent Python check, paths without a text form on a
// real file system, and search's reply writer chosen by its record.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "agent/agent_event.hpp"
#include "agent/replies.hpp"
#include "agent/reply_traits.hpp"
#include "agent/tests/reply_cases.hpp"
#include "identity/tests/device_ids.hpp"
#include "testing/paths.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::agent::test {
namespace {

constexpr std::string_view kGoldens = "src/agent/tests/reply_goldens.txt";
// The writers below all have to fail with this same text, whichever kind of record holds the path.
constexpr std::string_view kPathError = "path contains invalid UTF-8 characters";

// name -> expected text: compact JSON, or "!" and the writer's error text.
std::vector<std::pair<std::string, std::string>> golden_rows() {
  std::ifstream in(testing::source_file(kGoldens));
  // An `ASSERT` cannot be used in a function that returns a value, so a missing table is reported
  // here and yields no rows.
  EXPECT_TRUE(in) << kGoldens;
  std::vector<std::pair<std::string, std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.starts_with('#')) continue;
    // Only the first tab separates, so any later tab stays part of the expected text.
    const auto tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << line;
    // Without this skip, `npos + 1` would wrap to 0 and the whole line would serve as both name
    // and text.
    if (tab == std::string::npos) continue;
    rows.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return rows;
}

// Compact JSON cannot begin with "!", so an error never looks like a written value.
std::string outcome(const Reply& reply) { return reply ? reply->dump() : "!" + reply.error().display(); }

TEST(ReplyGoldens, EveryCaseWritesItsRowAndEveryRowHasACase) {
  std::map<std::string, std::string> expected;
  // The rows come as a list, so a repeated name is still visible here; `emplace` keeps the first
  // and reports the second.
  for (auto& [name, text] : golden_rows()) EXPECT_TRUE(expected.emplace(name, text).second) << "row twice: " << name;
  std::set<std::string> seen;
  for (const auto& c : reply_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(seen.insert(c.name).second) << "case twice";
    const auto it = expected.find(c.name);
    const std::string actual = outcome(c.write());
    if (it == expected.end()) {
      // The message prints the missing row in the table's own form, name, tab and text, so a new
      // case shows what was written for it.
      ADD_FAILURE() << "no golden row; written:\n" << c.name << '\t' << actual;
      continue;
    }
    EXPECT_EQ(actual, it->second);
  }
  // The loop above finds cases without a row; this one finds rows left behind when a case is
  // removed or renamed.
  for (const auto& [name, text] : expected) EXPECT_TRUE(seen.contains(name)) << "row without a case: " << name;
}

TEST(ReplyGoldens, PythonChecksTheTableOnItsOwn) {
  const auto result = testing::run_process({testing::kSystemPython,
                                            testing::source_file("src/agent/tests/reply_golden_check.py").string(),
                                            testing::source_file(kGoldens).string()});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  // The exit code alone would also accept a script that did nothing, so its output has to mention
  // the check.
  EXPECT_NE(result.out.find("checked"), std::string::npos) << result.out;
}

TEST(ReplyWriters, AWrittenValueIsTheTreeTheTextParsesTo) {
  // The tree itself, not only its text, holds sorted keys and nulls.
  const auto v = lock_result_to_value({true, std::nullopt});
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->is_object());
  // `contains` tells a key that holds null from one that is missing, which `at` would report by
  // throwing.
  EXPECT_TRUE(v->contains("note"));
  EXPECT_TRUE(v->at("note").is_null());
  // nlohmann's default object keeps its keys sorted, so "locked" comes before "note" whatever
  // order the writer used.
  EXPECT_EQ(v->begin().key(), "locked");
}

// ---- paths without a text form --------------------------------------------------

class PathsWithoutText : public ::testing::Test {
 protected:
  void SetUp() override {
    good_ = dir_.path() / "good.txt";
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so this name has no text form, though
    // a file system that treats names as bytes can store it.
    bad_ = dir_.path() / std::string("bad-\xff\xfe.txt");
    testing::write_file(good_, "good");
    testing::write_file(bad_, "bad");
    // Not every file system takes such a name; stopping here keeps the tests from running without
    // their bad file.
    ASSERT_TRUE(std::filesystem::exists(bad_));
  }
  static void expect_path_error(const Reply& reply) {
    // On an unexpected success there is no error to read, so the written JSON is shown and the
    // function returns.
    ASSERT_FALSE(reply) << reply->dump();
    EXPECT_EQ(reply.error().display(), kPathError);
  }

  testing::TempDir dir_;
  std::filesystem::path good_;
  std::filesystem::path bad_;
};

// The size is read from disk, so `p` must exist already; `file_size` throws otherwise.
drop::DropItem file_item(std::string id, const std::filesystem::path& p) {
  return {std::move(id), "f", drop::DropContent{drop::DropContent::File{p, std::filesystem::file_size(p)}},
          std::nullopt,  1,   2};
}

TEST_F(PathsWithoutText, ADropListFailsWholeAndWritesWithoutThatFile) {
  std::vector<drop::DropItem> items = {{"t", "t", drop::DropContent{drop::DropContent::Text{"x"}}, std::nullopt, 1, 2},
                                       file_item("g", good_),
                                       file_item("b", bad_)};
  // Two of the three items could be written, but the one bad path fails the entire reply; no
  // shortened list comes back.
  expect_path_error(drop_items_to_value(items));
  // The bad item was put last so that `pop_back` removes exactly that one.
  items.pop_back();
  const auto written = drop_items_to_value(items);
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(written->size(), 2u);
  EXPECT_EQ(written->at(1).at("content").at("path"), good_.string());
}

TEST_F(PathsWithoutText, AFolderListFailsWholeAndWritesWithoutThatFolder) {
  std::vector<plus::SharedFolder> shared = {{"good", good_}, {"bad", bad_}};
  // The overloads for shared and synced folders are separate writers, so each one is given the bad
  // path.
  expect_path_error(folders_to_value(shared));
  std::vector<plus::SyncFolder> synced = {{"bad", bad_}};
  expect_path_error(folders_to_value(synced));
  shared.pop_back();
  const auto written = folders_to_value(shared);
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(written->dump(), nlohmann::json::array({{{"name", "good"}, {"path", good_.string()}}}).dump());
}

TEST_F(PathsWithoutText, ASummaryAFetchedPathAndATransferDonePushFail) {
  // The good path comes first, so the writer has to check beyond the first saved path to fail.
  const transfer::TransferSummary summary{"t", 2, 6, 0, 1, {good_, bad_}};
  expect_path_error(transfer_summary_to_value(summary));
  expect_path_error(path_to_value(bad_));
  const node::NodeEvent done{node::NodeEvent::TransferDone{testing::filled_device_id(1), summary, true}};
  // The push wraps the node event, and the failure has to pass through `serialize` with its text
  // unchanged; the call below checks the inner writer by itself.
  expect_path_error(AgentEvent{done}.serialize());
  const auto event = node::node_event_json(done);
  ASSERT_FALSE(event);
  EXPECT_EQ(event.error().display(), kPathError);
  // A log line still shows the event, the bad bytes replaced.
  EXPECT_NE(node::node_event_text(done).find("bad-\xef\xbf\xbd\xef\xbf\xbd.txt"), std::string::npos);

  // The same kind of summary with only the good path shows that the path caused the failures
  // above, not the record or the event.
  const transfer::TransferSummary sound{"t", 1, 4, 0, 1, {good_}};
  ASSERT_TRUE(transfer_summary_to_value(sound));
  ASSERT_TRUE(path_to_value(good_));
  const auto pushed =
      AgentEvent{node::NodeEvent{node::NodeEvent::TransferDone{testing::filled_device_id(1), sound, false}}}
          .serialize();
  ASSERT_TRUE(pushed) << pushed.error().display();
  EXPECT_EQ(pushed->at("payload").at("report").at("saved_paths"), nlohmann::json::array({good_.string()}));
}

// ---- the trait from methods to writers --------------------------------------------

TEST(ReplyTrait, SearchPicksItsWriterByTheRecordItIsGiven) {
  // The method is the same in both calls; the argument's type alone decides between an object for
  // one result record and an array for a list of devices.
  const auto one = write_reply<req::Search>(plus::SearchResults{});
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->is_object());
  const auto all = write_reply<req::Search>(std::vector<DeviceSearchResult>{});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->dump(), "[]");
  // Comparing through `outcome` covers both ends: the trait and the direct writer must agree on
  // the text or on the error.
  const auto via_trait = write_reply<req::PairWith>(trust::TrustedDevice{});
  EXPECT_EQ(outcome(via_trait), outcome(trusted_device_to_value(trust::TrustedDevice{})));
}

}  // namespace
}  // namespace vhb::agent::test
