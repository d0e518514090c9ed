/*
 * Checks which journals of unfinished transfers prune_partial_transfers deletes, using a tree of
 * one folder per peer device with one journal folder per transfer inside it. Journals past the
 * maximum age go for any device; limits on number and total size apply just to the device named in
 * the current transfer. Journals registered in active_journal_dirs() and the current one are kept
 * whatever their age. That registry is shared by the whole process, so each test removes what it
 * adds.
 */
#include "transfer/partial_transfers.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.hpp"

namespace vhb::transfer {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::seconds;

constexpr std::uint64_t kGiB = 1ULL << 30;

// Ids made here are told apart by their first byte alone.
identity::DeviceId device(std::uint8_t first) {
  identity::DeviceId id;
  id.bytes[0] = first;
  return id;
}

class PartialTransfersTest : public ::testing::Test {
 protected:
  // Taken once and passed to each pruning that checks an age, so that a limit can be hit exactly
  // however long the test takes.
  const fs::file_time_type now = fs::file_time_type::clock::now();
  testing::TempDir temp;
  fs::path root = temp.path() / "partial-transfers";

  fs::path peer_dir(const identity::DeviceId& peer) const { return root / device_id_hex(peer); }

  // A journal whose state.json was saved `age` before `now`.
  fs::path journal(const identity::DeviceId& peer, const std::string& name, fs::file_time_type::duration age,
                   std::uint64_t bytes = 0) {
    const fs::path dir = peer_dir(peer) / name;
    fs::create_directories(dir);
    testing::write_file(dir / "state.json", R"({"partial":{}})");
    // The time is set after the content, because writing the file would bring it back to the
    // present.
    fs::last_write_time(dir / "state.json", now - age);
    if (bytes > 0) {
      testing::write_file(dir / "0.part", "");
      // Growing an empty file leaves a hole, so a journal of many GiB takes next to no disk space
      // while its reported size is full.
      fs::resize_file(dir / "0.part", bytes);  // sparse
    }
    return dir;
  }
};

TEST_F(PartialTransfersTest, ExactlyTheMaximumAgeStaysOneSecondMoreGoes) {
  // The limit itself still counts as young enough: 72 hours stay, and 72 hours plus one second go.
  const auto kept = journal(device(1), "kept", hours(72));
  const auto gone = journal(device(1), "gone", hours(72) + seconds(1));
  prune_partial_transfers(root, kPartialTransferMaxAge, std::nullopt, now);
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(gone));
}

// Sets the modification time of `path` to the nanosecond.
void set_mtime(const fs::path& path, fs::file_time_type when) {
  const auto since_epoch = std::chrono::file_clock::to_sys(when).time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // Leaves the access time alone and splits the count into seconds and the rest. The split needs a
  // time after 1970, as a negative remainder is no valid nanosecond field.
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_F(PartialTransfersTest, AgesCountToTheNanosecond) {
  using std::chrono::nanoseconds;
  struct Case {
    std::string name;
    std::optional<fs::file_time_type::duration> state_age;  // none: no state.json
    fs::file_time_type::duration folder_age;
    bool kept;
  };
  const auto max = fs::file_time_type::duration(kPartialTransferMaxAge);
  // The state file's time decides wherever there is one, so a folder 1000 hours old with a fresh
  // state.json stays. Without it the folder's own time is held to the same limit. A time in the
  // future gives a negative age and is kept.
  const std::vector<Case> cases = {
      {"exactly", max, hours(1), true},
      {"one-ns-more", max + nanoseconds(1), hours(1), false},
      {"old-folder-new-state", hours(1), hours(1000), true},
      {"no-state-new-folder", std::nullopt, max, true},
      {"no-state-old-folder", std::nullopt, max + nanoseconds(1), false},
      {"future", -hours(5), -hours(5), true},
  };
  std::vector<fs::path> dirs;
  for (const auto& c : cases) {
    const fs::path dir = peer_dir(device(1)) / c.name;
    fs::create_directories(dir);
    if (c.state_age) {
      testing::write_file(dir / "state.json", "{}");
      set_mtime(dir / "state.json", now - *c.state_age);
    }
    // Comes last, since creating state.json inside the folder updates the folder's own
    // modification time.
    set_mtime(dir, now - c.folder_age);
    dirs.push_back(dir);
  }
  prune_partial_transfers(root, kPartialTransferMaxAge, std::nullopt, now);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(fs::exists(dirs[i]), cases[i].kept) << cases[i].name;
}

TEST_F(PartialTransfersTest, AJournalSetAsideByAnInterruptedPruningGoes) {
  // The folder was made just now and has no state.json, so by age it would stay; its name alone
  // marks it for removal.
  const fs::path leftover = peer_dir(device(1)) / ".vhb-pruned-abc-3";
  fs::create_directories(leftover / "sub");
  testing::write_file(leftover / "sub" / "0.part", "x");
  const auto kept = journal(device(1), "kept", hours(1));
  prune_partial_transfers(root, kPartialTransferMaxAge, std::nullopt, now);
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(kept));
}

// A transfer registering its journal while a pruning runs finds it whole or
// not at all, and once registered it stays.
TEST_F(PartialTransfersTest, AClaimRacingAPruningNeverLosesARegisteredJournal) {
  // Many files, so that deleting a journal takes long enough to race with.
  constexpr int kFiles = 400;
  for (int round = 0; round < 40; ++round) {
    // At 500 hours the journal is far past the limit, so nothing but the registration can save it.
    const fs::path dir = journal(device(1), "racing", hours(500));
    for (int i = 0; i < kFiles; ++i) testing::write_file(dir / (std::to_string(i) + ".part"), "data");
    std::thread pruner([&] { prune_partial_transfers(root, kPartialTransferMaxAge, std::nullopt, now); });
    // The claim lands at a different moment of the pruning each round.
    std::this_thread::sleep_for(std::chrono::microseconds(round * 100));
    active_journal_dirs().add(dir, rt::CancellationToken());
    // Looked up after registering, not before: from this moment on a journal that is seen has to
    // stay, and one already set aside must not be seen.
    const bool seen = fs::exists(dir / "state.json");
    pruner.join();
    // A second pruning, with the claim now certainly in place, must spare the journal too.
    prune_partial_transfers(root, kPartialTransferMaxAge, std::nullopt, now);
    active_journal_dirs().remove(dir);
    // If the pruning won, there is nothing to check. Otherwise all 400 part files must still be
    // there, since a journal that kept just its state file would be half deleted.
    if (seen) {
      ASSERT_TRUE(fs::exists(dir / "state.json")) << round;
      for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(fs::exists(dir / (std::to_string(i) + ".part"))) << round;
    }
    std::error_code ec;
    // Clears the journal for the next round; the error code form accepts that it may already be
    // gone.
    fs::remove_all(dir, ec);
    // Nothing but the racing journal's own folders was ever there.
    if (fs::exists(peer_dir(device(1)))) {
      // Anything still listed here would be left over from the pruning, such as a folder set aside
      // and not deleted.
      for (const auto& e : fs::directory_iterator(peer_dir(device(1)))) ADD_FAILURE() << e.path();
    }
  }
}

TEST_F(PartialTransfersTest, WithoutStateFileTheFolderAgeCounts) {
  const fs::path old_dir = peer_dir(device(1)) / "old";
  const fs::path new_dir = peer_dir(device(1)) / "new";
  fs::create_directories(old_dir);
  fs::create_directories(new_dir);
  // Both times are set once the folders exist, as a new folder carries the present time.
  fs::last_write_time(old_dir, now - hours(100));
  fs::last_write_time(new_dir, now - hours(1));
  prune_partial_transfers(root, kPartialTransferMaxAge, std::nullopt, now);
  EXPECT_FALSE(fs::exists(old_dir));
  EXPECT_TRUE(fs::exists(new_dir));
}

TEST_F(PartialTransfersTest, FutureTimesAreNotExpired) {
  const auto future = journal(device(1), "future", -hours(1000));
  prune_partial_transfers(root, kPartialTransferMaxAge, std::nullopt, now);
  EXPECT_TRUE(fs::exists(future));
}

TEST_F(PartialTransfersTest, KeepsFourOtherJournalsOfTheOfferingDevice) {
  std::vector<fs::path> dirs;
  // The ages run from 10 hours for j0 down to 5 for j5, so the two above the limit of four are j0
  // and j1.
  for (int i = 0; i < 6; ++i) dirs.push_back(journal(device(1), "j" + std::to_string(i), hours(10 - i)));
  // The current journal is not created on disk; naming it is enough, and it does not count among
  // the four.
  const auto current_dir = peer_dir(device(1)) / "current";
  prune_partial_transfers(root, kPartialTransferMaxAge, CurrentTransfer{device(1), current_dir}, now);
  EXPECT_FALSE(fs::exists(dirs[0]));
  EXPECT_FALSE(fs::exists(dirs[1]));
  for (int i = 2; i < 6; ++i) EXPECT_TRUE(fs::exists(dirs[static_cast<std::size_t>(i)])) << i;
}

TEST_F(PartialTransfersTest, OtherDevicesAreRemovedByAgeOnly) {
  std::vector<fs::path> dirs;
  for (int i = 0; i < 6; ++i) dirs.push_back(journal(device(2), "j" + std::to_string(i), hours(10 - i)));
  // Device 1 is the one offering, so the six journals of device 2, none of them past the age
  // limit, stay although they are more than four.
  prune_partial_transfers(root, kPartialTransferMaxAge, CurrentTransfer{device(1), peer_dir(device(1)) / "c"}, now);
  for (const auto& dir : dirs) EXPECT_TRUE(fs::exists(dir)) << dir;
}

TEST_F(PartialTransfersTest, OldestGoUntilTheRestHoldAtMostSixteenGiB) {
  // Together they hold 20 GiB. Removing the oldest leaves 15, which is within 16, so the middle
  // one stays.
  const auto oldest = journal(device(1), "oldest", hours(3), 5 * kGiB);
  const auto middle = journal(device(1), "middle", hours(2), 7 * kGiB);
  const auto newest = journal(device(1), "newest", hours(1), 8 * kGiB);
  prune_partial_transfers(root, kPartialTransferMaxAge, CurrentTransfer{device(1), peer_dir(device(1)) / "c"}, now);
  EXPECT_FALSE(fs::exists(oldest));
  EXPECT_TRUE(fs::exists(middle));
  EXPECT_TRUE(fs::exists(newest));
  // The small state.json counts towards the size as well as the part file.
  EXPECT_EQ(dir_file_bytes(middle), 7 * kGiB + std::string(R"({"partial":{}})").size());
}

TEST_F(PartialTransfersTest, OneHugeJournalIsRemovedToo) {
  // The size limit has no exception for the last journal left: 17 GiB alone is over it, even
  // though it is the newest.
  const auto huge = journal(device(1), "huge", hours(1), 17 * kGiB);
  prune_partial_transfers(root, kPartialTransferMaxAge, CurrentTransfer{device(1), peer_dir(device(1)) / "c"}, now);
  EXPECT_FALSE(fs::exists(huge));
}

TEST_F(PartialTransfersTest, RunningAndCurrentJournalsAreNeverTouched) {
  const auto running = journal(device(1), "running", hours(500));
  const auto current = journal(device(1), "current", hours(500));
  // Both journals are 500 hours old. One is protected by this registration, the other by being
  // named as the current transfer.
  active_journal_dirs().add(running, rt::CancellationToken());
  prune_partial_transfers(root, kPartialTransferMaxAge, CurrentTransfer{device(1), current}, now);
  active_journal_dirs().remove(running);
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(current));
  EXPECT_FALSE(active_journal_dirs().contains(running));
}

TEST_F(PartialTransfersTest, EmptyPeerFoldersGoUnlessATransferRunsInside) {
  fs::create_directories(peer_dir(device(1)));
  fs::create_directories(peer_dir(device(2)));
  // This folder is registered but not created yet. Deleting its empty parent would pull the ground
  // from under a transfer about to start.
  const auto pending = peer_dir(device(2)) / "pending";
  active_journal_dirs().add(pending, rt::CancellationToken());
  prune_partial_transfers(root, kPartialTransferMaxAge, std::nullopt, now);
  active_journal_dirs().remove(pending);
  EXPECT_FALSE(fs::exists(peer_dir(device(1))));
  EXPECT_TRUE(fs::exists(peer_dir(device(2))));
}

TEST_F(PartialTransfersTest, PeerFolderEmptiedByAgeIsRemoved) {
  // Two steps happen in one pruning: the old journal goes, and the peer folder it leaves empty
  // goes after it. The root stays even when empty.
  journal(device(1), "old", hours(80));
  prune_partial_transfers(root, kPartialTransferMaxAge, std::nullopt, now);
  EXPECT_FALSE(fs::exists(peer_dir(device(1))));
  EXPECT_TRUE(fs::exists(root));
}

TEST_F(PartialTransfersTest, PlainFilesAreLeftAlone) {
  fs::create_directories(peer_dir(device(1)));
  testing::write_file(root / "note.txt", "x");
  // Besides being kept itself, the stray file keeps its peer folder from being empty, so that
  // folder stays too.
  testing::write_file(peer_dir(device(1)) / "stray.bin", "y");
  fs::last_write_time(root / "note.txt", now - hours(1000));
  fs::last_write_time(peer_dir(device(1)) / "stray.bin", now - hours(1000));
  prune_partial_transfers(root, kPartialTransferMaxAge, std::nullopt, now);
  EXPECT_TRUE(fs::exists(root / "note.txt"));
  EXPECT_TRUE(fs::exists(peer_dir(device(1)) / "stray.bin"));
}

TEST_F(PartialTransfersTest, MissingRootIsNoError) {
  // Also shows that the pruning does not create the root it was given.
  prune_partial_transfers(temp.path() / "absent", kPartialTransferMaxAge);
  EXPECT_FALSE(fs::exists(temp.path() / "absent"));
}

TEST_F(PartialTransfersTest, OnlyARootThatCannotBeListedIsAFailure) {
  journal(device(1), "old", hours(100));
  // The result is an error code, so false means success, here with a journal deleted on the way.
  EXPECT_FALSE(prune_partial_transfers(root, kPartialTransferMaxAge, std::nullopt, now));
  EXPECT_FALSE(fs::exists(peer_dir(device(1))));
  // A missing root is success as well, as there is nothing to prune.
  EXPECT_FALSE(prune_partial_transfers(root / "absent", kPartialTransferMaxAge));
  fs::remove_all(root);
  // A plain file in the root's place cannot be listed; the error is returned and the file left as
  // it is.
  testing::write_file(root, "not a folder");
  EXPECT_EQ(prune_partial_transfers(root, kPartialTransferMaxAge), std::errc::not_a_directory);
  EXPECT_TRUE(fs::is_regular_file(root));
}

TEST(DeviceIdHexTest, LowerCaseTwoDigitsPerByte) {
  identity::DeviceId id;
  // Multiplying by 17 repeats one hex digit: 1 gives 0x11 and 15 gives 0xff. The leading 00 shows
  // that zeros are padded.
  for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(device_id_hex(id), "00112233445566778899aabbccddeeff");
}

TEST(DirFileBytesTest, CountsOnlyFilesDirectlyInside) {
  testing::TempDir temp;
  testing::write_file(temp.path() / "a", "123");
  testing::write_file(temp.path() / "b", "45");
  fs::create_directories(temp.path() / "sub");
  testing::write_file(temp.path() / "sub" / "c", "6789");
  fs::create_symlink(temp.path() / "a", temp.path() / "link");
  // 3 + 2 bytes. The file in "sub" would add 4 and following the link 3 more, so either mistake
  // changes the sum.
  EXPECT_EQ(dir_file_bytes(temp.path()), 5U);
  // A folder that does not exist counts as 0 bytes and raises no error.
  EXPECT_EQ(dir_file_bytes(temp.path() / "absent"), 0U);
}

}  // namespace
}  // namespace vhb::transfer
