/*
 * Checks how the receiver reckons disk space and what it keeps when partial data is thrown away.
 * The cases start from one fresh journal of three files, then alter its chunk counts, committed
 * files or sizes and compare the answer. The lacking_room functions return a value when they
 * object to an offer, so false lets it through. The disk cases work on a real temporary folder.
 */
#include "transfer/receive_room.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "identity/tests/device_ids.hpp"
#include "testing/temp_dir.hpp"
#include "transfer/inbound_file_state.hpp"

namespace vhb::transfer {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRoomChunk = 16'384;
// This part is owed whatever the files hold; with one-byte blocks the expected figure is exactly
// this plus the missing bytes.
constexpr std::uint64_t kRoomReserve = 1 << 20;

TransferJournal room_journal() {
  TransferManifest m;
  m.transfer_id = std::string(32, 'b');
  m.source_device = testing::filled_device_id(1);
  m.target_device = testing::filled_device_id(2);
  // The five odd bytes give big.bin an eleventh, short chunk, so rounding shows even when ten
  // chunks are done.
  m.files = {FileEntry{{"big.bin"}, 10 * kRoomChunk + 5, std::nullopt}, FileEntry{{"small.txt"}, 10, std::nullopt},
             FileEntry{{"empty"}, 0, std::nullopt}};
  m.total_size = 10 * kRoomChunk + 15;
  m.chunk_size = kRoomChunk;
  return fresh_journal(m);
}

TEST(ReceiveRoom, NeededIsWhatIsMissingInWholeBlocksAndTheJournal) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> done;
    bool small_committed;
    std::uint64_t block;
    std::uint64_t needed;
  };
  // Unfinished files are rounded up one by one. With 4 chunks done, big.bin lacks 6 * 16384 + 5 =
  // 98309 bytes, which take 25 blocks of 4096, or 102400; the 10 bytes of small.txt take one more
  // block, and the empty file takes none.
  const Case cases[] = {
      {"nothing here", {0, 0, 0}, false, 4096, kRoomReserve + (10 * kRoomChunk + 4096) + 4096},
      {"half of the big one", {4, 0, 0}, false, 4096, kRoomReserve + (6 * kRoomChunk + 4096) + 4096},
      {"the small one finished", {4, 1, 0}, true, 4096, kRoomReserve + (6 * kRoomChunk + 4096)},
      {"whole chunks as blocks", {10, 0, 0}, false, kRoomChunk, kRoomReserve + kRoomChunk + kRoomChunk},
      {"byte blocks", {0, 0, 0}, false, 1, kRoomReserve + 10 * kRoomChunk + 15},
  };
  for (const auto& c : cases) {
    auto j = room_journal();
    j.chunks_done = c.done;
    if (c.small_committed) j.committed.insert_or_assign(1, "/d/small.txt");
    EXPECT_EQ(room_needed(j, c.block), c.needed) << c.name;
  }
}

TEST(ReceiveRoom, FreeSpaceIsReadAtTheNearestFolderThatExists) {
  testing::TempDir temp;
  const auto here = free_space_at(temp.path());
  ASSERT_TRUE(here);
  EXPECT_GT(here->block, 0u);
  // None of these three folders exists, so the block size has to come from temp.path(), their
  // nearest existing parent.
  const auto below = free_space_at(temp / "not" / "yet" / "made");
  ASSERT_TRUE(below);
  EXPECT_EQ(below->block, here->block);
  EXPECT_TRUE(same_file_system(temp.path(), temp / "not" / "yet"));
  // Room for a small offer here; none for one larger than any disk.
  auto j = room_journal();
  EXPECT_FALSE(lacking_room(temp / "partial", temp / "download", j));
  TransferManifest huge = j.manifest;
  // total_size keeps its old value, so the refusal has to come from the file sizes.
  huge.files[0].size = std::uint64_t{1} << 62;
  j.manifest = std::move(huge);
  const auto lacking = lacking_room(temp / "partial", temp / "download", j);
  ASSERT_TRUE(lacking);
  EXPECT_GT(lacking->needed, lacking->available);
}

TEST(ReceiveRoom, ANewOfferIsMeasuredWholeAndOneWithAJournalIsLeftToIt) {
  testing::TempDir temp;
  auto j = room_journal();
  EXPECT_EQ(room_needed(j.manifest, 4096), room_needed(j, 4096));
  TransferManifest huge = j.manifest;
  huge.files[0].size = std::uint64_t{1} << 62;
  j.manifest = std::move(huge);
  const fs::path dir = temp / "partial" / "peer" / "id";
  EXPECT_TRUE(lacking_room_for_new_offer(dir, temp / "download", j.manifest));
  fs::create_directories(dir);
  // The same oversized offer passes once its folder exists, even with nothing in it.
  EXPECT_FALSE(lacking_room_for_new_offer(dir, temp / "download", j.manifest));
}

TEST(ReceiveRoom, DroppingPartialDataKeepsOnlyWhatFinished) {
  testing::TempDir temp;
  const fs::path dir = temp / "partial" / "peer" / "id";
  fs::create_directories(dir);
  auto j = room_journal();
  // small.txt has its one chunk but no commit entry, so it does not count as finished.
  j.chunks_done = {4, 1, 0};
  testing::write_file(part_file_path(dir, 0), std::string(4 * kRoomChunk, 'x'));
  testing::write_file(part_file_path(dir, 1), "0123456789");
  // Nothing finished: the folder goes whole.
  ASSERT_FALSE(drop_partial_data(dir, j));
  EXPECT_FALSE(fs::exists(dir));
  // A finished file: its record stays, the part files go, the counts with them.
  fs::create_directories(dir);
  testing::write_file(part_file_path(dir, 0), std::string(4 * kRoomChunk, 'x'));
  j.chunks_done = {4, 1, 0};
  fs::create_directories(temp / "download");
  testing::write_file(temp / "download" / "small.txt", "0123456789");
  j.committed.insert_or_assign(1, temp / "download" / "small.txt");
  // The record must be on disk as well as in j, because load_journal below reads it back from the
  // folder.
  ASSERT_FALSE(append_commit_line(dir, 1, j.committed.at(1)));
  ASSERT_FALSE(drop_partial_data(dir, j));
  EXPECT_FALSE(fs::exists(part_file_path(dir, 0)));
  // The large file starts again from chunk 0 as its part file is gone; the committed one keeps its
  // count of 1.
  EXPECT_EQ(j.chunks_done, (std::vector<std::uint64_t>{0, 1, 0}));
  auto loaded = load_journal(dir, j.manifest, temp / "download");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->chunks_done[0], 0u);
  EXPECT_TRUE(loaded->committed.contains(1));
}

TEST(ReceiveRoom, RefusalTextNamesBothFigures) {
  const auto e = TransferError::not_enough_space(1610612736, 52428800);
  EXPECT_EQ(e.display(), "not enough space: 1610612736 bytes needed, 52428800 bytes free");
  EXPECT_EQ(e.peer_code(), protocol::ErrorCode::TooLarge);
  EXPECT_FALSE(e.is_interruption());
  EXPECT_TRUE(TransferError::io(std::make_error_code(std::errc::no_space_on_device)).is_out_of_space());
  EXPECT_FALSE(TransferError::io(std::make_error_code(std::errc::io_error)).is_out_of_space());
}

}  // namespace
}  // namespace vhb::transfer
