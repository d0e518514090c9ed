// The path commands and the notifications' buttons against a real agent:
// what may be shown or opened, and what the file manager is asked.
#include "productivity/received_paths.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <ctime>
#include <filesystem>

#include "agent/tests/agent_fixture.hpp"
#include "productivity/notification_actions.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::productivity {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Runs the path functions against a started agent, with a recorder in place of the file manager.
// The files on disk cover the places a path can come from: the download folder, a shared folder, a
// backup folder, and a spot beside them that belongs to none.
class ReceivedPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    // The agent starts first, because the download folder, the shared folder setting and the
    // history record below all go through it.
    ASSERT_EQ(side.start(ioc), std::nullopt);
    received = fs::canonical(side.agent->node->config.download_dir);
    fs::create_directories(outside / "Shared");
    // Differs from the shared folder by one trailing character, so a plain text prefix test would
    // let its files through.
    fs::create_directories(outside / "Shared2");
    fs::create_directories(outside / "Backup");
    testing::write_file(received / "photo.jpg", "jpg");
    testing::write_file(received / "setup.exe", "MZ");
    // Lies in the download folder but is left out of the record below: being in the folder does
    // not make a file part of the history.
    testing::write_file(received / "not-listed.pdf", "pdf");
    testing::write_file(outside / "Shared" / "a.txt", "a");
    testing::write_file(outside / "Shared2" / "x.txt", "x");
    testing::write_file(outside / "Backup" / "b.jpg", "b");
    testing::write_file(outside / "secret.txt", "s");
    // Only "Shared" is registered with the agent. "Backup" is known to reveal_path just through
    // the argument the test passes.
    const auto set = agent::test::call_method(
        ioc, side,
        {{"method", "set_shared_folders"},
         {"params", {{"folders", json::array({{{"name", "Shared"}, {"path", (outside / "Shared").string()}}})}}}});
    ASSERT_TRUE(set) << set.error();
    transfer::TransferRecord record;
    record.id = "r1";
    record.direction = transfer::TransferDirection::receive;
    // A record without a time would be pruned as old at once.
    record.started_at = record.finished_at = static_cast<std::uint64_t>(std::time(nullptr));
    // The last value matches the bytes written above: 3 for "jpg", 2 for "MZ".
    record.files = {{"photo.jpg", (received / "photo.jpg").string(), 3},
                    {"setup.exe", (received / "setup.exe").string(), 2}};
    record.file_count = 2;
    testing::block_on_real(ioc, side.agent->history->record(record));
  }
  void TearDown() override { side.stop(ioc); }

  // Each call makes a temporary that lives until the end of the full expression. The task has
  // finished by then, so no backend is left when TearDown stops the agent.
  agent::Backend backend() const { return agent::Backend{agent::Backend::Local{side.agent}}; }
  template <class T>
  T run(rt::Task<T> task) {
    return testing::block_on_real(ioc, std::move(task), 30s);
  }

  // Declared before the agent, so it is destroyed after it.
  boost::asio::io_context ioc;
  agent::test::TestAgent side{"desk"};
  testing::TempDir outside_dir;
  // Initialised from outside_dir, which therefore has to be declared above it.
  fs::path outside = fs::canonical(outside_dir.path());
  fs::path received;
  std::shared_ptr<platform::RecordingFolderOpener> files = std::make_shared<platform::RecordingFolderOpener>();
};

// The refused paths include two near misses. "Shared/../secret.txt" begins with the shared folder
// but resolves to a file beside it, and "Shared2/x.txt" merely begins with the same letters.
TEST_F(ReceivedPaths, RevealPathShowsOnlyWhatTheProgramFillsOrWatches) {
  const struct {
    std::string name;
    std::string path;
    std::string action;  // what the file manager was asked, or empty
    std::string error;
  } cases[] = {
      {"a received file is selected", (received / "photo.jpg").string(), "reveal " + (received / "photo.jpg").string(),
       ""},
      {"the download folder opens", received.string(), "folder " + received.string(), ""},
      {"a shared file", (outside / "Shared" / "a.txt").string(), "reveal " + (outside / "Shared" / "a.txt").string(),
       ""},
      {"a backed-up photo", (outside / "Backup" / "b.jpg").string(),
       "reveal " + (outside / "Backup" / "b.jpg").string(), ""},
      {"a system program", "/bin/sh", "", std::string(kNotShowable)},
      {"a file beside the roots", (outside / "secret.txt").string(), "", std::string(kNotShowable)},
      {"climbing out with ..", (outside / "Shared" / ".." / "secret.txt").string(), "", std::string(kNotShowable)},
      {"a folder whose name starts like a shared one", (outside / "Shared2" / "x.txt").string(), "",
       std::string(kNotShowable)},
      {"a missing path", (received / "gone.txt").string(), "",
       (received / "gone.txt").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each case, so that actions() holds nothing from the case before.
    files = std::make_shared<platform::RecordingFolderOpener>();
    const auto shown = run(reveal_path(backend(), c.path, outside / "Backup", files));
    if (c.error.empty()) {
      ASSERT_TRUE(shown) << shown.error();
      EXPECT_EQ(files->actions(), std::vector<std::string>{c.action});
    } else {
      ASSERT_FALSE(shown);
      EXPECT_EQ(shown.error(), c.error);
      // A refusal must come before the file manager is asked, not just be reported afterwards.
      EXPECT_TRUE(files->actions().empty());
    }
  }
}

// Opening takes two conditions, a file listed in the history and a type that is not runnable.
// Revealing is tried on a listed file, first present and then deleted.
TEST_F(ReceivedPaths, HistoryFilesOpenWhenSafeAndAreShownOtherwise) {
  const auto photo = (received / "photo.jpg").string();
  const auto setup = (received / "setup.exe").string();
  ASSERT_TRUE(run(open_received_path(backend(), photo, files)));
  ASSERT_TRUE(run(reveal_received_path(backend(), photo, files)));
  const auto refused = run(open_received_path(backend(), setup, files));
  ASSERT_FALSE(refused);
  // open_received_path only reports this and shows nothing itself; run_notification_action is what
  // ends in a reveal for the same file.
  EXPECT_EQ(refused.error(), "runnable");
  EXPECT_EQ(files->actions(), (std::vector<std::string>{"file " + photo, "reveal " + photo}));

  const auto stranger = run(open_received_path(backend(), (received / "not-listed.pdf").string(), files));
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error(), "only files from the transfer history can be opened here");
  // The history still lists the photo, so the next error is about the disk and not about the
  // record.
  fs::remove(received / "photo.jpg");
  const auto gone = run(reveal_received_path(backend(), photo, files));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "this file no longer exists");
}

TEST_F(ReceivedPaths, NotificationButtonsOpenRevealOrBringTheWindowUp) {
  int brought = 0;
  int history = 0;
  // The first hook brings the window up, the second opens the history.
  const ActionHooks hooks{[&brought] { ++brought; }, [&history] { ++history; }};
  const auto photo = (received / "photo.jpg").string();
  const auto setup = (received / "setup.exe").string();
  // The drive letter's colon of a Windows path would stay in the path too: only the first colon splits.
  testing::block_on_real(ioc, run_notification_action(backend(), "open:" + photo, files, hooks), 30s);
  testing::block_on_real(ioc, run_notification_action(backend(), "open:" + setup, files, hooks), 30s);
  testing::block_on_real(ioc, run_notification_action(backend(), "reveal:" + photo, files, hooks), 30s);
  // Three buttons give three requests: the photo opens, the "open:" for setup.exe turns into a
  // reveal, and the last reveals the photo.
  EXPECT_EQ(files->actions(), (std::vector<std::string>{"file " + photo, "reveal " + setup, "reveal " + photo}));
  EXPECT_EQ(brought, 0);
  testing::block_on_real(ioc, run_notification_action(backend(), "history", files, hooks), 30s);
  EXPECT_EQ(history, 1);
  testing::block_on_real(ioc, run_notification_action(backend(), "show", files, hooks), 30s);
  // Still 1 after both "history" and "show", so the history button did not call the window hook as
  // well.
  EXPECT_EQ(brought, 1);
  fs::remove(received / "photo.jpg");
  testing::block_on_real(ioc, run_notification_action(backend(), "open:" + photo, files, hooks), 30s);
  // With the photo gone, the click falls back to the window: the count goes from 1 to 2, while the
  // file manager's list stays at three.
  EXPECT_EQ(brought, 2);
  EXPECT_EQ(files->actions().size(), 3u);
}

}  // namespace
}  // namespace vhb::productivity
