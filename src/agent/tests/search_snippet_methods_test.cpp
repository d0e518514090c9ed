// search, document_preview and the snippet methods through the local API of
// two agents over TCP on loopback, on real folders and stores.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/dispatch.hpp"
#include "agent/tests/agent_fixture.hpp"
#include "plus/snippet_store.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::agent::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using protocol::Capability;

class TwoAgents : public ::testing::Test {
 protected:
  void start(Capability allowed) { ASSERT_EQ(start_paired_agents(ioc, a, b, allowed), std::nullopt); }
  void TearDown() override {
    a.stop(ioc);
    b.stop(ioc);
  }
  DispatchResult call(TestAgent& side, const std::string& method, const json& params = json::object()) {
    json request{{"method", method}};
    if (!params.empty()) request["params"] = params;
    auto read = read_request(request, Entry::ipc);
    if (!read) return DispatchResult(boost::system::in_place_error, read.error().display());
    return testing::block_on_real(ioc, dispatch_agent_request(side.agent, std::move(*read)));
  }
  json ok(TestAgent& side, const std::string& method, const json& params = json::object()) {
    auto answer = call(side, method, params);
    EXPECT_TRUE(answer) << method << ": " << (answer ? "" : answer.error());
    return answer ? *answer : json();
  }
  std::string failure(TestAgent& side, const std::string& method, const json& params) {
    auto answer = call(side, method, params);
    EXPECT_FALSE(answer) << method;
    return answer ? std::string() : answer.error();
  }
  std::string id_of(const TestAgent& side) const { return identity::encode_device_id(side.node.info.device_id); }

  boost::asio::io_context ioc;
  TestAgent a{"alpha"};
  TestAgent b{"beta"};
  testing::TempDir files;
};

using SearchMethods = TwoAgents;

TEST_F(SearchMethods, SearchesADeviceAndEveryDevice) {
  start(Capability::Search);
  fs::create_directories(files / "Work" / ".hidden");
  std::ofstream(files / "Work" / "report.txt") << "the quarterly numbers are in";
  std::ofstream(files / "Work" / "minutes.md") << "quarterly review minutes";
  std::ofstream(files / "Work" / ".hidden" / "quarterly.txt") << "quarterly";
  ok(b, "set_shared_folders", {{"folders", json::array({{{"name", "Work"}, {"path", (files / "Work").string()}}})}});

  const auto one = ok(a, "search", {{"device", id_of(b)}, {"query", "quarterly numbers"}});
  ASSERT_TRUE(one.is_object()) << one;
  EXPECT_EQ(one["indexed"], 2);
  EXPECT_EQ(one["truncated"], false);
  ASSERT_EQ(one["hits"].size(), 2U);
  EXPECT_EQ(one["hits"][0]["path"], "report.txt");
  EXPECT_EQ(one["hits"][0]["folder"], "Work");
  EXPECT_EQ(one["hits"][0]["snippet"], "the quarterly numbers are in");

  // The serving device's own rules: a blank query is refused, a limit of
  // 0 still gives one hit.
  EXPECT_EQ(failure(a, "search", {{"device", id_of(b)}, {"query", " \t"}}), "empty query");
  EXPECT_EQ(ok(a, "search", {{"device", id_of(b)}, {"query", "quarterly"}, {"limit", 0}})["hits"].size(), 1U);
  EXPECT_EQ(ok(a, "search", {{"device", id_of(b)}, {"query", "quarterly"}, {"limit", 500}})["hits"].size(), 2U);

  // Everywhere: this device first, then the connected one.
  std::ofstream(files / "mine.txt") << "quarterly at home";
  ok(a, "set_shared_folders", {{"folders", json::array({{{"name", "Home"}, {"path", files.path().string()}}})}});
  const auto all = ok(a, "search", {{"query", "home"}});
  ASSERT_TRUE(all.is_array()) << all;
  ASSERT_EQ(all.size(), 2U);
  EXPECT_EQ(all[0]["local"], true);
  EXPECT_EQ(all[0]["name"], "alpha");
  EXPECT_EQ(all[0]["error"], nullptr);
  EXPECT_EQ(all[0]["device"], id_of(a));
  EXPECT_EQ(all[0]["results"]["hits"][0]["path"], "mine.txt");
  EXPECT_EQ(all[1]["local"], false);
  EXPECT_EQ(all[1]["device"], id_of(b));
  EXPECT_EQ(all[1]["error"], nullptr);
  EXPECT_EQ(all[1]["results"]["hits"], json::array());
}

TEST_F(SearchMethods, DocumentPreview) {
  start(Capability::Search);
  std::ofstream(files / "long.txt") << "  " << std::string(5000, 'x');
  std::ofstream(files / "blank.txt") << "  \n\n  ";
  const auto preview = ok(a, "document_preview", {{"path", (files / "long.txt").string()}});
  EXPECT_EQ(preview, json({{"text", std::string(3998, 'x')}, {"image_base64", nullptr}, {"image_mime", nullptr}}));
  EXPECT_EQ(ok(a, "document_preview", {{"path", (files / "blank.txt").string()}})["text"], nullptr);
  for (const auto& path : {files.path().string(), std::string("long.txt"), (files / "gone.txt").string()})
    EXPECT_EQ(failure(a, "document_preview", {{"path", path}}), "not a file") << path;
}

using SnippetMethods = TwoAgents;

TEST_F(SnippetMethods, SavesReachAllowedDevicesAndDeletionsStay) {
  start(Capability::Snippets);
  ASSERT_TRUE(a.agent->node->set_grant(b.node.info.device_id, Capability::Snippets, trust::Grant::Allow));
  // A first exchange connects the two.
  EXPECT_EQ(ok(a, "sync_snippets", {{"device", id_of(b)}}), 0);

  const auto saved = ok(a, "save_snippet", {{"title", "Greeting"}, {"text", "hello there"}});
  ASSERT_EQ(saved["id"].get<std::string>().size(), 24U);
  const auto reached = [&] {
    const auto list = b.agent->node->snippets->list();
    return list.size() == 1 && list[0].text == "hello there";
  };
  EXPECT_TRUE(testing::run_until_real(ioc, reached));

  EXPECT_EQ(ok(a, "delete_snippet", {{"id", saved["id"]}}), true);
  const auto deleted = [&] {
    const auto all = b.agent->node->snippets->snapshot();
    return all.size() == 1 && all[0].deleted;
  };
  EXPECT_TRUE(testing::run_until_real(ioc, deleted));
  EXPECT_EQ(ok(a, "snippets"), json::array());
  // B's exchange with A brings nothing back to life.
  ASSERT_TRUE(b.agent->node->set_grant(a.node.info.device_id, Capability::Snippets, trust::Grant::Allow));
  EXPECT_EQ(ok(b, "sync_snippets", {{"device", id_of(a)}}), 0);
  EXPECT_EQ(ok(a, "snippets"), json::array());
  EXPECT_EQ(ok(b, "snippets"), json::array());
  EXPECT_EQ(ok(a, "delete_snippet", {{"id", "unknown"}}), false);

  // A device whose grant is ask is not sent the change.
  ASSERT_TRUE(a.agent->node->set_grant(b.node.info.device_id, Capability::Snippets, trust::Grant::Ask));
  ok(a, "save_snippet", {{"id", "quiet"}, {"title", ""}, {"text", "kept here"}});
  testing::run_until_real(ioc, [] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(b.agent->node->snippets->list().size(), 0U);
  EXPECT_EQ(ok(a, "snippets").size(), 1U);
}

TEST_F(SnippetMethods, RefusalsAndTheExchangeLimit) {
  start(Capability::Snippets);
  EXPECT_EQ(failure(a, "save_snippet", {{"title", "t"}, {"text", "  \n"}}), "a snippet needs 1 byte to 32 KiB of text");
  EXPECT_EQ(failure(a, "save_snippet", {{"id", "a b"}, {"title", "t"}, {"text", "x"}}), "invalid snippet");
  const auto first = ok(a, "save_snippet", {{"id", "mine"}, {"title", "t"}, {"text", "x"}});
  const auto second = ok(a, "save_snippet", {{"id", "mine"}, {"title", "t"}, {"text", "y"}});
  EXPECT_GT(second["updated"].get<std::uint64_t>(), first["updated"].get<std::uint64_t>());
  // The count is what this store took from the answer; the other device
  // took the snippet.
  ASSERT_TRUE(b.agent->node->snippets->merge({{"theirs", "", "z", 7, false}}));
  EXPECT_EQ(ok(a, "sync_snippets", {{"device", id_of(b)}}), 1);
  EXPECT_EQ(b.agent->node->snippets->snapshot().size(), 2U);

  std::vector<plus::Snippet> many;
  for (int i = 0; i < 4000; ++i) many.push_back({"n" + std::to_string(i), "", "x", 5, false});
  ASSERT_TRUE(a.agent->node->snippets->merge(many));
  const auto before_a = a.agent->node->snippets->snapshot();
  const auto before_b = b.agent->node->snippets->snapshot();
  EXPECT_EQ(failure(a, "sync_snippets", {{"device", id_of(b)}}), "too many snippets");
  EXPECT_EQ(a.agent->node->snippets->snapshot(), before_a);
  EXPECT_EQ(b.agent->node->snippets->snapshot(), before_b);
}

}  // namespace
}  // namespace vhb::agent::test
