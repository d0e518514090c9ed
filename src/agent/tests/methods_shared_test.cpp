// shared_folders, set_shared_folders, browse and fetch_shared through the
// local API of two agents over TCP on loopback, on real folders.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/dispatch.hpp"
#include "agent/tests/agent_fixture.hpp"
#include "node/shared_folders.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::agent::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Both agents run on one ioc, and the side argument of call picks the one that carries out the
// request. In the two-device test b shares a folder and a browses it and fetches from it.
class SharedMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(start_paired_agents(ioc, a, b, protocol::Capability::FileBrowser), std::nullopt);
    fs::create_directories(files / "Photos");
    fs::create_directories(files / "Work");
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // request reads it. Its five bytes are the size that browse has to report.
    std::ofstream(files / "Work" / "notes.txt") << "notes";
  }
  void TearDown() override {
    a.stop(ioc);
    b.stop(ioc);
  }

  DispatchResult call(TestAgent& side, const json& request) { return call_method(ioc, side, request); }
  DispatchResult set_folders(TestAgent& side, const json& folders) {
    return call(side, {{"method", "set_shared_folders"}, {"params", {{"folders", folders}}}});
  }
  std::string device_b() const { return identity::encode_device_id(b.node.info.device_id); }
  fs::path stored_file(const TestAgent& side) const { return side.node.data_dir() / node::kSharedFoldersFile; }

  boost::asio::io_context ioc;
  TestAgent a{"alpha"};
  TestAgent b{"beta"};
  testing::TempDir files;
};

// The cases run in order on one agent, so an accepted list is what the next case starts from. A
// refusal gives the path and name of the entry at fault: for a name used twice that is the second
// entry, Work's path under the name Photos.
TEST_F(SharedMethods, ListsAreCheckedWhole) {
  const std::string photos = (files / "Photos").string();
  const std::string work = (files / "Work").string();
  fs::create_directory_symlink(files / "Photos", files / "link");
  // The limit lies at 100 bytes: this name is accepted, and with one more "n" it is refused.
  const std::string hundred(100, 'n');
  const struct {
    const char* name;
    json folders;
    // Holds the exact error text, or nullopt when the list must be accepted.
    std::optional<std::string> refusal;
  } cases[] = {
      {"the same name twice",
       json::array({{{"name", "Photos"}, {"path", photos}}, {{"name", "Photos"}, {"path", work}}}),
       "cannot share " + work + " as Photos"},
      {"names differing in case",
       json::array({{{"name", "Photos"}, {"path", photos}}, {{"name", "photos"}, {"path", work}}}), std::nullopt},
      {"a blank name", json::array({{{"name", " "}, {"path", photos}}}), "cannot share " + photos + " as  "},
      {"a 101-byte name", json::array({{{"name", hundred + "n"}, {"path", photos}}}),
       "cannot share " + photos + " as " + hundred + "n"},
      {"a 100-byte name", json::array({{{"name", hundred}, {"path", photos}}}), std::nullopt},
      {"a colon", json::array({{{"name", "a:b"}, {"path", photos}}}), "cannot share " + photos + " as a:b"},
      {"a slash", json::array({{{"name", "a/b"}, {"path", photos}}}), "cannot share " + photos + " as a/b"},
      {"a backslash", json::array({{{"name", "a\\b"}, {"path", photos}}}), "cannot share " + photos + " as a\\b"},
      {"a relative path", json::array({{{"name", "Rel"}, {"path", "Photos"}}}), "cannot share Photos as Rel"},
      {"a file", json::array({{{"name", "File"}, {"path", work + "/notes.txt"}}}),
       "cannot share " + work + "/notes.txt as File"},
      {"a missing folder", json::array({{{"name", "Gone"}, {"path", work + "/gone"}}}),
       "cannot share " + work + "/gone as Gone"},
      {"a link to a folder", json::array({{{"name", "Link"}, {"path", (files / "link").string()}}}), std::nullopt},
      {"no folders", json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    // Read before each attempt, to show that a refused list changes nothing. In the first case the
    // entry for Photos is fine by itself, yet it must not be stored when the second entry fails.
    auto before = call(a, {{"method", "shared_folders"}});
    ASSERT_TRUE(before) << c.name;
    auto answer = set_folders(a, c.folders);
    if (c.refusal) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), *c.refusal) << c.name;
      auto after = call(a, {{"method", "shared_folders"}});
      ASSERT_TRUE(after) << c.name;
      EXPECT_EQ(*after, *before) << c.name;
    } else {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error();
      // The reply gives the folders back as they were sent, so a shared link keeps its own path
      // and is not replaced by its target.
      EXPECT_EQ(*answer, c.folders) << c.name;
    }
  }
}

TEST_F(SharedMethods, RepliesComeFromTheFile) {
  const json folders = json::array({{{"name", "Photos"}, {"path", (files / "Photos").string()}}});
  auto stored = set_folders(a, folders);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, folders);
  std::ifstream in(stored_file(a));
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The comparison is exact: the file is the list dumped with an indent of two and no line break
  // at the end.
  EXPECT_EQ(text, folders.dump(2));

  // The file is what every reader goes by, whoever wrote it.
  std::ofstream(stored_file(a)) << R"([["Work", ")" << (files / "Work").string() << R"("]])";
  // The line just written holds a pair of name and path where the agent itself writes an object.
  // The reader takes both forms, and the listing always comes back as objects.
  auto listed = call(a, {{"method", "shared_folders"}});
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, json::array({{{"name", "Work"}, {"path", (files / "Work").string()}}}));

  // These are text that is not JSON, an entry without a path, and an object where a list belongs.
  // Each reads as an empty list and not as an error.
  for (const char* broken : {"{not json", "[{\"name\": \"x\"}]", "{}"}) {
    std::ofstream(stored_file(a)) << broken;
    auto read = call(a, {{"method", "shared_folders"}});
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, json::array()) << broken;
  }
  // A missing file also means that no folders are shared.
  fs::remove(stored_file(a));
  auto none = call(a, {{"method", "shared_folders"}});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, json::array());
}

TEST_F(SharedMethods, BrowseAndFetchAnotherDevice) {
  ASSERT_TRUE(set_folders(b, json::array({{{"name", "Work"}, {"path", (files / "Work").string()}}})));
  // A missing path and an empty one both ask for the top level, where each shared folder appears
  // as a directory of size 0.
  for (const json& params : {json{{"device", device_b()}}, json{{"device", device_b()}, {"path", json::array()}}}) {
    auto roots = call(a, {{"method", "browse"}, {"params", params}});
    ASSERT_TRUE(roots) << roots.error();
    ASSERT_EQ(roots->size(), 1u);
    EXPECT_EQ((*roots)[0]["name"], "Work");
    EXPECT_EQ((*roots)[0]["dir"], true);
    EXPECT_EQ((*roots)[0]["size"], 0);
  }
  // A blank name is a name: it goes out as a listing, which the other device refuses.
  auto blank = call(a, {{"method", "browse"}, {"params", {{"device", device_b()}, {"path", {" "}}}}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "no such shared folder");

  // The first element of a path is the name of a share, not a place on b's disk, so this lists
  // what is inside Work.
  auto listed = call(a, {{"method", "browse"}, {"params", {{"device", device_b()}, {"path", {"Work"}}}}});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["name"], "notes.txt");
  EXPECT_EQ((*listed)[0]["size"], 5);
  // The time depends on when SetUp wrote the file, so only its type is checked.
  EXPECT_TRUE((*listed)[0]["modified"].is_number_unsigned());

  auto saved =
      call(a, {{"method", "fetch_shared"}, {"params", {{"device", device_b()}, {"path", {"Work", "notes.txt"}}}}});
  ASSERT_TRUE(saved) << saved.error();
  const fs::path path = saved->get<std::string>();
  // The file lands directly in a's download directory under its own name, without a Work folder
  // around it.
  EXPECT_EQ(path, a.agent->node->config.download_dir / "notes.txt");
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "notes");

  auto missing =
      call(a, {{"method", "fetch_shared"}, {"params", {{"device", device_b()}, {"path", {"Work", "nope"}}}}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no such shared file");
  // Unlike the missing file above, this fails on the selector, which matches no device that a
  // knows.
  auto unknown = call(a, {{"method", "browse"}, {"params", {{"device", "zzzz"}}}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown device: zzzz");
}

}  // namespace
}  // namespace vhb::agent::test
