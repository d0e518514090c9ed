/*
 * Drives a FilePlacer over a temporary download folder and journal, and checks which names arrived
 * files get. Files are queued in runs, and the order of the queue calls decides the names, not the
 * order in which the runs are placed. A chosen name is also written as a line to the journal's
 * placing file, which the tests read back to compare with the files on disk.
 */
#include "transfer/file_placement.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"
#include "transfer/inbound_file_state.hpp"
#include "transfer/transfer_journal.hpp"

namespace vhb::transfer {
namespace {

namespace fs = std::filesystem;

// The folder paths are built from temp, so temp has to stay the first member: members are
// initialised in the order declared.
struct PlacementTest : ::testing::Test {
  testing::TempDir temp;
  fs::path download = temp / "download";
  fs::path journal = temp / "partial" / "j";

  void SetUp() override {
    fs::create_directories(download);
    fs::create_directories(journal);
  }

  // The index in paths is the file number that arrived() and place_whole() use later. The size is
  // 1 throughout, whatever text a test delivers.
  std::shared_ptr<FilePlacer> placer_for(std::vector<std::vector<std::string>> paths) {
    auto m = std::make_shared<TransferManifest>();
    for (auto& p : paths) m->files.push_back(FileEntry{std::move(p), 1, std::nullopt});
    return std::make_shared<FilePlacer>(m, PlacementFolders{download, temp / "partial", std::nullopt, journal});
  }
  // The digest comes from the file number, not from the text, so it does not match the content.
  static ArrivedFile arrived(std::uint32_t file, std::string_view text) {
    return ArrivedFile{file, rt::Bytes::copy_from(text), crypto::Blake3Digest{static_cast<std::uint8_t>(file)}};
  }
  // The files of the placing lines, in the order written.
  std::vector<std::pair<std::uint32_t, fs::path>> placing_lines() {
    std::vector<std::pair<std::uint32_t, fs::path>> out;
    const std::string text = testing::read_file(journal / kJournalPlacingFile);
    for (std::size_t at = 0; at < text.size();) {
      // A last line without a newline is still read: end is then npos, the oversized length is
      // clamped by substr, and the loop ends at text.size().
      const std::size_t end = text.find('\n', at);
      auto entry = read_placing_line(std::string_view(text).substr(at, end - at));
      EXPECT_TRUE(entry);
      if (entry) out.emplace_back(entry->file, entry->destination);
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  }
};

TEST_F(PlacementTest, RunsAreNamedInTheOrderQueuedWhicheverIsPlacedFirst) {
  // Two pairs of equal paths make each second file collide with the first, once at the top level
  // and once inside a subfolder.
  auto placer = placer_for({{"x.txt"}, {"x.txt"}, {"trip", "a.jpg"}, {"trip", "a.jpg"}});
  auto first = placer->queue({arrived(0, "one"), arrived(2, "trip one")});
  auto second = placer->queue({arrived(1, "two"), arrived(3, "trip two")});
  // The later run's call comes first: it names the earlier run too.
  const PlacedFiles later = placer->place(*second);
  const PlacedFiles earlier = placer->place(*first);
  ASSERT_FALSE(later.error);
  ASSERT_FALSE(earlier.error);
  EXPECT_EQ(earlier.placed, (std::vector<std::pair<std::uint32_t, fs::path>>{{0, download / "x.txt"},
                                                                             {2, download / "trip" / "a.jpg"}}));
  EXPECT_EQ(later.placed, (std::vector<std::pair<std::uint32_t, fs::path>>{{1, download / "x (1).txt"},
                                                                           {3, download / "trip" / "a (1).jpg"}}));
  EXPECT_EQ(testing::read_file(download / "x.txt"), "one");
  EXPECT_EQ(testing::read_file(download / "x (1).txt"), "two");
  EXPECT_EQ(testing::read_file(download / "trip" / "a (1).jpg"), "trip two");
  // Every name was recorded before its file moved, in the order named.
  EXPECT_EQ(placing_lines(), (std::vector<std::pair<std::uint32_t, fs::path>>{{0, download / "x.txt"},
                                                                              {2, download / "trip" / "a.jpg"},
                                                                              {1, download / "x (1).txt"},
                                                                              {3, download / "trip" / "a (1).jpg"}}));
}

TEST_F(PlacementTest, ALargeFileIsNamedAfterTheRunsBeforeIt) {
  auto placer = placer_for({{"x.txt"}, {"x.txt"}});
  // Queuing alone reserves the earlier turn: file 0 gets the plain name "x.txt" although file 1 is
  // moved into place before it.
  auto run = placer->queue({arrived(0, "small")});
  // A large file is taken from its part file in the journal, not from memory, so that file has to
  // exist before place_whole runs.
  testing::write_file(part_file_path(journal, 1), "large");
  const PlacedFiles whole = placer->place_whole(1, crypto::Blake3Digest{9});
  ASSERT_FALSE(whole.error);
  ASSERT_EQ(whole.placed.size(), 1U);
  EXPECT_EQ(whole.placed[0], std::make_pair(1U, download / "x (1).txt"));
  const PlacedFiles small = placer->place(*run);
  ASSERT_EQ(small.placed.size(), 1U);
  EXPECT_EQ(small.placed[0], std::make_pair(0U, download / "x.txt"));
  EXPECT_EQ(testing::read_file(download / "x (1).txt"), "large");
  EXPECT_EQ(testing::read_file(download / "x.txt"), "small");
  EXPECT_FALSE(fs::exists(part_file_path(journal, 1)));
}

TEST_F(PlacementTest, AnUnsafeDestinationStopsItsRunAfterTheFilesBeforeIt) {
  fs::create_directories(temp / "elsewhere");
  // The link sits inside the download folder but leads out of it, so a file written through "out"
  // would land in "elsewhere".
  fs::create_directory_symlink(temp / "elsewhere", download / "out");
  auto placer = placer_for({{"a.txt"}, {"out", "x.txt"}, {"b.txt"}});
  auto run = placer->queue({arrived(0, "a"), arrived(1, "x"), arrived(2, "b")});
  const PlacedFiles placed = placer->place(*run);
  // An unsafe destination is reported by its own flag, with error left empty. File 0 stays placed,
  // and file 2 is not tried although its own name is fine.
  EXPECT_TRUE(placed.unsafe);
  EXPECT_FALSE(placed.error);
  EXPECT_EQ(placed.placed, (std::vector<std::pair<std::uint32_t, fs::path>>{{0, download / "a.txt"}}));
  EXPECT_TRUE(fs::is_empty(temp / "elsewhere"));
  EXPECT_FALSE(fs::exists(download / "b.txt"));
}

}  // namespace
}  // namespace vhb::transfer
