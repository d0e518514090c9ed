// Folder sync and photo backup run from this side with another node, both
// nodes over TCP on loopback.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/folder_sync_jobs.hpp"
#include "node/tests/node_fixture.hpp"
#include "testing/drive.hpp"

namespace vhb::agent::test {
namespace {

namespace fs = std::filesystem;
using node::NodeEvent;
using node::test::drain;
using node::test::TestNode;
using node::test::TwoNodes;

// Creates missing parent folders first. Binary mode keeps the bytes exactly as given, and the
// temporary stream closes at the end of the statement, so the file is complete on return.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string got(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Node a starts each sync and backup, and b is the device asked. The sync_now helper hides the
// free function of the same name, which is why the calls inside are qualified with agent::.
class NodeFolderSyncTest : public TwoNodes {
 protected:
  // These initialisers can use a and b because the base class is constructed before them.
  fs::path docs_a = a.dir.path() / "docs", docs_b = b.dir.path() / "docs";

  void SetUp() override {
    TwoNodes::SetUp();
    // The grants are made on b for a, since b is the side that lets another device sync into it or
    // store photos on it.
    for (const auto kind : {protocol::Capability::FolderSync, protocol::Capability::PhotoBackup})
      ASSERT_TRUE(testing::block_on_real(ioc, b.node->set_grant(a.info.device_id, kind, trust::Grant::Allow)));
  }

  // Each node gives its own path under the one name "Docs". The two sides are matched by that
  // name, so the paths may differ.
  void share(TestNode& n, const fs::path& folder) {
    fs::create_directories(folder);
    auto set = testing::block_on_real(ioc, n.node->set_sync_folders({{"Docs", folder}}));
    ASSERT_TRUE(set) << set.error().display();
  }
  // Returns either the counts as a sees them or the error's text, so one string comparison covers
  // both outcomes.
  std::string sync_now(std::string folder = "Docs") {
    auto r = testing::block_on_real(ioc, agent::sync_now(a.node, b.info.device_id, std::move(folder)),
                                    std::chrono::seconds(60));
    if (!r) return r.error().display();
    return fmt::format("sent {} received {} deleted {}", r->sent, r->received, r->deleted);
  }
};

TEST_F(NodeFolderSyncTest, SyncNowBothWaysWithItsEvents) {
  share(a, docs_a);
  share(b, docs_b);
  put(docs_a / "from-a.txt", "alpha");
  put(docs_b / "sub" / "from-b.txt", "beta");
  // Subscribed before the first round, so that round's events are in the queues drained at the
  // end.
  auto events_a = a.node->subscribe();
  auto events_b = b.node->subscribe();
  EXPECT_EQ(sync_now(), "sent 1 received 1 deleted 0");
  EXPECT_EQ(got(docs_b / "from-a.txt"), "alpha");
  EXPECT_EQ(got(docs_a / "sub" / "from-b.txt"), "beta");
  // Nothing has changed since the last round, so this one must move nothing, not even the files
  // that just arrived.
  EXPECT_EQ(sync_now(), "sent 0 received 0 deleted 0");
  // Deleted here, so the round deletes it on the other device: the reply counts it.
  fs::remove(docs_a / "from-a.txt");
  EXPECT_EQ(sync_now(), "sent 0 received 0 deleted 1");
  EXPECT_FALSE(fs::exists(docs_b / "from-a.txt"));
  // The condition is never true, so this simply runs the loop for 200 ms and lets events that
  // follow the reply arrive.
  testing::run_until_real(
      ioc, [&] { return false; }, std::chrono::milliseconds(200));
  bool outgoing = false, incoming = false;
  for (const auto& e : drain(events_a))
    if (const auto* s = std::get_if<NodeEvent::SyncCompleted>(&e.value))
      outgoing = outgoing || (!s->incoming && s->folder == "Docs");
  // Three rounds have run, but only the first moved files, so sent == 1 can match only that
  // round's event.
  for (const auto& e : drain(events_b))
    if (const auto* s = std::get_if<NodeEvent::SyncCompleted>(&e.value))
      incoming = incoming || (s->incoming && s->sent == 1);
  EXPECT_TRUE(outgoing);
  EXPECT_TRUE(incoming);
}

TEST_F(NodeFolderSyncTest, LocalRefusals) {
  share(a, docs_a);
  EXPECT_EQ(sync_now("Nope"), "no sync folder named Nope");
  {
    // Marks the folder as busy by hand, as a running sync would, with the pair of device and
    // folder name as the key. The block ends the guard before sync_now consults the same table.
    std::lock_guard guard(a.node->syncs_in_progress->lock);
    a.node->syncs_in_progress->pairs.emplace(b.info.device_id, "Docs");
  }
  EXPECT_EQ(sync_now(), "this folder is already syncing");
  {
    std::lock_guard guard(a.node->syncs_in_progress->lock);
    a.node->syncs_in_progress->pairs.clear();
  }
  // With the mark gone the request gets past the local checks and reaches b, which shares no
  // folder in this test. The reason after the colon is b's own.
  EXPECT_EQ(sync_now(), "not available on that device: no sync folder named \"Docs\" on this device");
  // A failed sync must take its mark away too, or the folder would stay refused.
  EXPECT_TRUE(a.node->syncs_in_progress->pairs.empty());
  auto relative = testing::block_on_real(ioc, a.node->set_sync_folders({{"X", "rel/dir"}}));
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().display(), "rel/dir is not an absolute path");
  auto twice = testing::block_on_real(ioc, a.node->set_sync_folders({{"D", docs_a}, {"D", docs_a}}));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().display(), "io: invalid or duplicate sync folder name: D");
  // Both refused lists, one with a relative path and one with a repeated name, have left the
  // earlier list in place.
  auto listed = testing::block_on_real(ioc, a.node->sync_folders());
  EXPECT_EQ(listed, (std::vector<plus::SyncFolder>{{"Docs", docs_a}}));
}

// A second sync_now of the folder while the first is moving a file is
// refused at once; the first goes on to its end, and the folder is free again.
TEST_F(NodeFolderSyncTest, ASecondSyncOfTheSameFolderIsRefusedWhileTheFirstRuns) {
  share(a, docs_a);
  share(b, docs_b);
  // 24u << 20 is 25,165,824 bytes, meant to keep the first sync busy long enough for a second to
  // be asked.
  put(docs_a / "big.bin", std::string(24u << 20, 'x'));
  // Spawned and not blocked on, so the test can drive the loop part of the way and step in.
  auto first = rt::spawn(ioc.get_executor(), agent::sync_now(a.node, b.info.device_id, "Docs"));
  // A name containing ".vhb-" in the receiving folder is taken as the sign that the file is on its
  // way but not yet complete.
  const auto receiving = [&] {
    for (const auto& e : fs::directory_iterator(docs_b))
      if (e.path().filename().string().find(".vhb-") != std::string::npos) return true;
    return false;
  };
  // Also stops when the first sync finishes, so a transfer that was too quick, or failed, is
  // reported by the next assertion without waiting out the 60 seconds.
  ASSERT_TRUE(testing::run_until_real(
      ioc, [&] { return receiving() || first.is_finished(); }, std::chrono::seconds(60)));
  ASSERT_FALSE(first.is_finished()) << "the file moved before a second sync could be asked";
  // This call drives the same io_context, so the first sync may move on while the second is being
  // refused.
  EXPECT_EQ(sync_now(), "this folder is already syncing");
  ASSERT_TRUE(testing::run_until_real(
      ioc, [&] { return first.is_finished(); }, std::chrono::seconds(60)));
  EXPECT_EQ(fs::file_size(docs_b / "big.bin"), 24u << 20);
  EXPECT_TRUE(a.node->syncs_in_progress->pairs.empty());
  EXPECT_EQ(sync_now(), "sent 0 received 0 deleted 0");
}

// The organisation's name check of either node, met through a real sync:
// the receiving side refuses the name before any file moves.
TEST_F(NodeFolderSyncTest, APolicyRefusedNameStopsTheSyncOnEitherSide) {
  share(a, docs_a);
  share(b, docs_b);
  policy::Policy no_exe;
  no_exe.blocked_extensions = {"exe"};

  // One blocked and one allowed file: the refusal stops the whole sync, so fine.txt must not
  // arrive either.
  put(docs_a / "tool.exe", "mz");
  put(docs_a / "fine.txt", "ok");
  b.node->policy.replace(no_exe);
  auto events_b = b.node->subscribe();
  // The asker learns only that the other side declined. The file and the rule are told on b, in
  // the event checked below.
  EXPECT_EQ(sync_now(), "declined on the other device");
  EXPECT_FALSE(fs::exists(docs_b / "tool.exe"));
  EXPECT_FALSE(fs::exists(docs_b / "fine.txt"));
  const NodeEvent::FeatureRefused refused{a.info.device_id, "folder_sync",
                                          "tool.exe: .exe files are blocked by your organisation"};
  // The event may come after the reply, so the queue is polled for up to ten seconds. Each pass
  // empties it, and a match must agree in every field.
  EXPECT_TRUE(testing::run_until_real(
      ioc,
      [&] {
        for (const auto& e : drain(events_b))
          if (const auto* r = std::get_if<NodeEvent::FeatureRefused>(&e.value); r && *r == refused) return true;
        return false;
      },
      std::chrono::seconds(10)));
  // Clears the first half, so that the next refusal can come only from a's policy. The allowed
  // fine.txt is still waiting to be sent.
  fs::remove(docs_a / "tool.exe");
  b.node->policy.replace(policy::Policy{});

  put(docs_b / "setup.exe", "mz");
  a.node->policy.replace(no_exe);
  // Now a is the receiving side and refuses by itself, so its caller sees the full reason.
  EXPECT_EQ(sync_now(), "setup.exe: .exe files are blocked by your organisation");
  EXPECT_FALSE(fs::exists(docs_a / "setup.exe"));
  a.node->policy.replace(policy::Policy{});
  // The one sent is fine.txt, held back since the first half; the one received is setup.exe,
  // allowed again.
  EXPECT_EQ(sync_now(), "sent 1 received 1 deleted 0");
  EXPECT_EQ(got(docs_a / "setup.exe"), "mz");
  EXPECT_EQ(got(docs_b / "fine.txt"), "ok");
}

TEST_F(NodeFolderSyncTest, BackupStoresOnTheOtherDevice) {
  const fs::path photos = a.dir.path() / "photos";
  put(photos / "IMG_1.jpg", "one");
  put(photos / "trip" / "IMG_2.mp4", "two");
  put(photos / "notes.txt", "not a photo");
  auto events_b = b.node->subscribe();
  auto first = testing::block_on_real(ioc, agent::backup_folder(a.node, b.info.device_id, photos.string()),
                                      std::chrono::seconds(60));
  ASSERT_TRUE(first) << first.error().display();
  // Three files lie in the folder, one of them in a subfolder, but notes.txt is not offered.
  EXPECT_EQ(first->offered, 2u);
  EXPECT_EQ(first->saved, 2u);
  EXPECT_TRUE(fs::path(first->folder).string().starts_with(b.node->config.backup_dir.string()));
  auto second = testing::block_on_real(ioc, agent::backup_folder(a.node, b.info.device_id, photos.string()),
                                       std::chrono::seconds(60));
  ASSERT_TRUE(second) << second.error().display();
  // Both files are already stored on b, so a repeated backup counts them as skipped and saves
  // nothing.
  EXPECT_EQ(second->saved, 0u);
  EXPECT_EQ(second->skipped, 2u);
  testing::run_until_real(
      ioc, [&] { return false; }, std::chrono::milliseconds(200));
  std::size_t received = 0;
  for (const auto& e : drain(events_b))
    if (std::get_if<NodeEvent::BackupReceived>(&e.value)) ++received;
  EXPECT_EQ(received, 2u);
}

}  // namespace
}  // namespace vhb::agent::test
