// Folder sync between two `vantlerhub --agent` processes on two hosts, where
// one of them is killed outright (SIGKILL) at a step of the sync, restarted
// on the same data directory and synced again: both trees end as planned,
// every copy a sync replaced or deleted is in ".vhb-versions", and no
// staging or partial file is left in a tree or named in a base record.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "testing/child_process.hpp"
#include "testing/netns.hpp"
#include "testing/paths.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;  // relative path -> content

fs::path program() { return (vhb::testing::test_binary_dir() / VHB_PROGRAM_FROM_TEST_BINARY).lexically_normal(); }

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}
std::string got(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One agent's home: its data directory, socket folder and synced folder.
struct Home {
  vhb::testing::TempDir home;
  fs::path data_dir = home / "data";
  fs::path runtime_dir = home / "run";
  fs::path docs = home / "Docs";
  const vhb::testing::NetworkNamespace* ns = nullptr;
  std::unique_ptr<vhb::testing::ChildProcess> agent;
  std::string id;

  Home() {
    fs::create_directories(runtime_dir);
    fs::permissions(runtime_dir, fs::perms(0700));
    fs::create_directories(docs);
  }

  // Starts the agent, ending itself at `crash_at` when given; false when it never got ready.
  bool start(const std::string& crash_at = {}) {
    std::vector<std::string> argv = {"ip",
                                     "netns",
                                     "exec",
                                     ns->name(),
                                     "env",
                                     "HOME=" + home.path().string(),
                                     "XDG_CONFIG_HOME=" + (home / "config").string(),
                                     "XDG_RUNTIME_DIR=" + runtime_dir.string(),
                                     "VHB_HOME=" + data_dir.string(),
                                     "VHB_LOG=info",
                                     "VHB_USB=off",
                                     "VHB_POLICY_FILE=" + (home / "none.json").string()};
    if (!crash_at.empty()) argv.push_back("VHB_SYNC_CRASH_AT=" + crash_at);
    argv.insert(argv.end(), {"/bin/sh", "-c", "exec \"$0\" --agent 2>&1", program().string()});
    agent = std::make_unique<vhb::testing::ChildProcess>(argv);
    if (!agent->started()) return false;
    while (auto line = agent->read_line(std::chrono::seconds(60)))
      if (line->find("agent ready") != std::string::npos) return true;
    return false;
  }

  // One local API request; the reply frame, or {"closed": true} when the agent went first.
  nlohmann::json call(const std::string& method, const nlohmann::json& params = nullptr) const {
    const auto r = vhb::testing::run_process(
        {vhb::testing::kSystemPython, vhb::testing::source_file("src/ipc/tests/ipc_client.py").string(), "call",
         data_dir.string(), runtime_dir.string(), method, params.dump(), "240"},
        {}, std::chrono::seconds(300));
    // The client reports its handshake first; the reply is its last line.
    std::string last = r.out;
    while (!last.empty() && last.back() == '\n') last.pop_back();
    last = last.substr(last.find_last_of('\n') == std::string::npos ? 0 : last.find_last_of('\n') + 1);
    auto reply = nlohmann::json::parse(last, nullptr, false);
    return reply.is_discarded() ? nlohmann::json{{"err", "no reply: " + r.out + r.err}} : reply;
  }

  // Ends the agent through the local API and waits for it.
  void stop() {
    if (!agent) return;
    if (agent->running()) (void)call("shutdown");
    (void)agent->wait(std::chrono::seconds(60));
    agent.reset();
  }

  // Waits for the agent to be gone (it was meant to kill itself).
  bool gone() {
    const bool ended = vhb::testing::poll_until([&] { return !agent->running(); }, std::chrono::seconds(60));
    agent.reset();
    return ended;
  }
};

// The synced files of `root`, without the versions area.
Tree tree_of(const fs::path& root) {
  Tree t;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".vhb-versions") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) t[fs::relative(it->path(), root).generic_string()] = got(it->path());
  }
  return t;
}

// Every name under `dir` (versions area included) and every record file
// under it that names a staging or partial file.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".vhb-sync-in") != std::string::npos || name.find(".vhb-part-") != std::string::npos)
      found.push_back(e.path().string());
    if (e.is_regular_file() && e.path().extension() == ".json") {
      const std::string text = got(e.path());
      if (text.find(".vhb-sync-in") != std::string::npos || text.find(".vhb-part-") != std::string::npos)
        found.push_back(e.path().string() + " names one");
    }
  }
  return found;
}

// Whether the versions area of `root` keeps `content` as a copy of `path`
// (".vhb-versions/<stamp>/<path>").
bool kept(const fs::path& root, const std::string& path, const std::string& content) {
  const fs::path versions = root / ".vhb-versions";
  if (!fs::is_directory(versions)) return false;
  for (const auto& stamp : fs::directory_iterator(versions)) {
    const fs::path copy = stamp.path() / path;
    if (fs::is_regular_file(copy) && got(copy) == content) return true;
  }
  return false;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

class SyncCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    lan = vhb::testing::LanPair::create(&why);
    if (!lan) GTEST_SKIP() << "no network namespaces here: " << why;
    // The pairing client expects the TCP link, as the pairing test does.
    if (vhb::testing::run_process({"nft", "--version"}).exit_code != 0)
      GTEST_SKIP() << "nft (nftables) is not installed";
    for (const auto* ns : {&lan->a, &lan->b}) {
      const auto ruled =
          ns->run_process({"nft", "-f", "-"},
                          "table inet vhb_test {\n chain input {\n  type filter hook input priority 0; policy accept;\n"
                          "  udp dport 47821 drop\n }\n}\n");
      ASSERT_EQ(ruled.exit_code, 0) << ruled.err;
    }
    a.ns = &lan->a;
    b.ns = &lan->b;
  }
  void TearDown() override {
    a.stop();
    b.stop();
  }

  // Pairs the two agents through their sockets (that ends both), then starts
  // them again with the folder shared and the peer allowed to sync it.
  void pair_and_share() {
    ASSERT_TRUE(a.start() && b.start());
    const auto paired = vhb::testing::run_process(
        {vhb::testing::kSystemPython, vhb::testing::source_file("src/ipc/tests/ipc_client.py").string(), "pair",
         a.data_dir.string(), a.runtime_dir.string(), b.data_dir.string(), b.runtime_dir.string(),
         vhb::testing::LanPair::kAddressA},
        {}, std::chrono::seconds(240));
    ASSERT_EQ(paired.exit_code, 0) << paired.out << paired.err;
    for (auto* h : {&a, &b}) {
      (void)h->agent->wait(std::chrono::seconds(60));
      h->agent.reset();
      ASSERT_TRUE(h->start());
      const auto status = h->call("status");
      ASSERT_TRUE(status.contains("ok")) << status.dump();
      h->id = status["ok"]["device_id"];
    }
    for (auto [h, peer] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
      const auto granted = h->call("set_grant", {{"device", peer->id}, {"cap", "folder_sync"}, {"grant", "allow"}});
      ASSERT_TRUE(granted.contains("ok")) << granted.dump();
      const auto shared = h->call("set_sync_folders", {{"folders", {{{"name", "Docs"}, {"path", h->docs.string()}}}}});
      ASSERT_TRUE(shared.contains("ok")) << shared.dump();
    }
  }

  nlohmann::json sync_now() { return a.call("sync_now", {{"device", b.id}, {"folder", "Docs"}}); }

  // sync_now until it succeeds: the first try after a restart may meet the
  // connection that went with the killed agent.
  nlohmann::json sync_until_done() {
    nlohmann::json r;
    for (int attempt = 0; attempt < 5; ++attempt) {
      r = sync_now();
      if (r.contains("ok")) return r;
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    return r;
  }

  std::unique_ptr<vhb::testing::LanPair> lan;
  Home a, b;
};

TEST_F(SyncCrash, EitherAgentKilledAtEachStepEndsWithBothTreesAsPlanned) {
  ASSERT_NO_FATAL_FAILURE(pair_and_share());
  Tree expected;
  for (int i = 0; i < 12; ++i) {
    const std::string path = "dir" + std::to_string(i % 3) + "/file" + std::to_string(i) + ".txt";
    expected[path] = "first " + path;
    put((i % 2 ? a.docs : b.docs) / path, expected[path]);
  }
  ASSERT_TRUE(sync_until_done().contains("ok"));
  ASSERT_EQ(tree_of(a.docs), expected);
  ASSERT_EQ(tree_of(b.docs), expected);

  struct Case {
    Home* victim;
    std::string crash_at;
  };
  const std::vector<Case> cases = {
      {&b, "manifest"}, {&a, "manifest"}, {&b, "mid-file"},    {&a, "mid-file"},
      {&b, "placed:2"}, {&a, "placed:2"}, {&b, "before-base"}, {&a, "before-base"},
  };
  int round = 0;
  for (const auto& c : cases) {
    ++round;
    const std::string who = c.victim == &a ? "a" : "b";
    SCOPED_TRACE(who + " at " + c.crash_at);
    // This round's changes: on each side an edit of a file and a deletion of
    // another (the other side keeps its copy of both in its versions area),
    // and new files, the first of a's larger than one chunk.
    std::vector<std::pair<fs::path, std::pair<std::string, std::string>>> displaced;  // root, path, old content
    std::vector<std::string> keys;
    for (const auto& [path, _] : expected) keys.push_back(path);
    const auto pick = [&](std::size_t j) { return keys[(static_cast<std::size_t>(round) * 4 + j) % keys.size()]; };
    for (auto [side, other, first] : {std::tuple{&a, &b, 0u}, std::tuple{&b, &a, 2u}}) {
      const std::string edited = pick(first), deleted = pick(first + 1);
      displaced.push_back({other->docs, {edited, expected[edited]}});
      displaced.push_back({other->docs, {deleted, expected[deleted]}});
      expected[edited] = "edit " + std::string(static_cast<std::size_t>(round), '+') + " of " + edited;
      put(side->docs / edited, expected[edited]);
      fs::remove(side->docs / deleted);
      expected.erase(deleted);
    }
    const std::string big = "0big/round" + std::to_string(round) + ".bin";
    expected[big] = random_bytes((1u << 20) + 4096, static_cast<unsigned>(round));
    put(a.docs / big, expected[big]);
    for (int k = 0; k < 3; ++k) {
      for (auto [side, tag] : {std::pair{&a, "a"}, std::pair{&b, "b"}}) {
        const std::string path = std::string("new/") + tag + std::to_string(round) + "-" + std::to_string(k) + ".txt";
        expected[path] = path;
        put(side->docs / path, path);
      }
    }

    c.victim->stop();
    ASSERT_TRUE(c.victim->start(c.crash_at));
    const auto cut = sync_now();
    // Killed after both SyncDone messages, side b may leave side a done.
    if (c.victim == &a || c.crash_at != "before-base") {
      EXPECT_FALSE(cut.contains("ok")) << cut.dump();
    }
    ASSERT_TRUE(c.victim->gone()) << "the agent did not end itself";
    ASSERT_TRUE(c.victim->start());

    const auto synced = sync_until_done();
    ASSERT_TRUE(synced.contains("ok")) << synced.dump();
    EXPECT_EQ(tree_of(a.docs), expected);
    EXPECT_EQ(tree_of(b.docs), expected);
    for (const auto& [root, copy] : displaced)
      EXPECT_TRUE(kept(root, copy.first, copy.second)) << root << " keeps no copy of " << copy.first;
    for (const auto* h : {&a, &b}) {
      EXPECT_EQ(leftovers(h->docs), std::vector<std::string>{});
      EXPECT_EQ(leftovers(h->data_dir / "sync"), std::vector<std::string>{});
    }
    const auto again = sync_now();
    ASSERT_TRUE(again.contains("ok")) << again.dump();
    EXPECT_EQ(again["ok"]["sent"], 0);
    EXPECT_EQ(again["ok"]["received"], 0);
    EXPECT_EQ(again["ok"]["deleted"], 0);
  }
}

}  // namespace
