/*
 * Covers the parts of sync that touch the file system: which names and paths are accepted, how
 * replaced and deleted files are kept as versions, how a folder is scanned into a manifest, and
 * how a claim protects a destination while it is being received. Files moved aside go to
 * .vhb-versions under a time stamp, and pruning later goes by the date in that stamp. A scan skips
 * ignored names, reuses recorded hashes and clears leftovers of receives, except those whose
 * destination is claimed.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "sync/folder_scan.hpp"
#include "sync/receive_claims.hpp"
#include "sync/sync_state.hpp"
#include "sync/tests/sync_test_files.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::sync {
namespace {

namespace fs = std::filesystem;
using namespace test;

// "moved", "nothing" or the error.
std::string kept(const SyncIoResult<bool>& r) { return !r ? r.error().display() : *r ? "moved" : "nothing"; }

TEST(SyncNamesTest, RelativePaths) {
  const std::string comp(200, 'a');
  std::string long_ok;
  while (long_ok.size() + comp.size() + 1 <= 4096) long_ok += (long_ok.empty() ? "" : "/") + comp;
  // The loop stops after 20 components of 200, which with their slashes make 4019 characters. A
  // slash and 76 letters b bring the path to 4096, the longest accepted; one more character is
  // refused.
  long_ok += "/" + std::string(4096 - long_ok.size() - 1, 'b');
  ASSERT_EQ(long_ok.size(), 4096u);
  EXPECT_TRUE(split_rel_path(long_ok));
  EXPECT_FALSE(split_rel_path(long_ok + "c"));
  EXPECT_EQ(split_rel_path("a/b"), (std::vector<std::string>{"a", "b"}));
  // An empty component is refused wherever it occurs, at the start, in the middle or at the end,
  // and so are . and .. as components.
  for (const char* bad : {"", "a//b", "/a", "a/", "./a", "a/..", "a\\b/c:", "a/\x01"})
    EXPECT_FALSE(split_rel_path(bad)) << bad;
}

TEST(SyncNamesTest, IgnoredNames) {
  // The versions folder is recognised in any letter case and with trailing dots and spaces. The
  // other names are matched exactly, so Thumbs.db is ignored and thumbs.db is synced.
  const struct {
    const char* name;
    bool ignored;
  } cases[] = {
      {".vhb-versions", true},
      {".VHB-Versions", true},
      {".vhb-versions. . ", true},
      {"~$report.docx", true},
      {".a.vhb-part-12", true},
      {"x.vhb-part-", true},
      {"a.tmp", true},
      {"desktop.ini", true},
      {".DS_Store", true},
      {"Thumbs.db", true},
      {".a.txt.vhb-sync-in", true},
      {"Desktop.ini", false},
      {"thumbs.db", false},
      {"a.TMP", false},
      {"vhb-versions", false},
      {"notes.txt", false},
      {".env", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ignored_name(c.name), c.ignored) << c.name;
}

TEST(SyncNamesTest, NamesThisDeviceAccepts) {
  // Reserved device names are matched without regard to case on the part before the first dot,
  // after trailing spaces are cut, including the wide space U+3000 in the aux case. That makes
  // Com1.tar.gz forbidden, while com0, COM10 and .con are ordinary names. The rules hold for
  // folders in the path too, so a/b.tmp/c fails on its middle part.
  const struct {
    const char* path;
    bool allowed;
  } cases[] = {
      {"con", false},
      {"CON.txt", false},
      {"Com1.tar.gz", false},
      {"lpt9", false},
      {"nul .txt", false},
      {"com0", true},
      {"config", true},
      {"COM10", true},
      {".con", true},
      {"a?b", false},
      {"a|b", false},
      {"a<b", false},
      {"a>b", false},
      {"a\"b", false},
      {"a*b", false},
      {"end.", false},
      {"end ", false},
      {"docs/.vhb-versions/a", false},
      {"a/b.tmp/c", false},
      {"a/b/c.txt", true},
      {"caf\xc3\xa9/\xe2\x82\xac.txt", true},
      {"aux\xe3\x80\x80.txt", false},
      {"a//b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(name_allowed_on_this_device(c.path), c.allowed) << c.path;
}

TEST(SyncNamesTest, ResolvingPathsRefusesLinksAndFolders) {
  testing::TempDir root;
  write_text(root / "file", "x");
  fs::create_directories(root / "dir" / "sub");
  write_text(root / "dir" / "f.txt", "x");
  fs::create_directory_symlink(root / "dir", root / "link");
  fs::create_symlink(root / "file", root / "dir" / "filelink");
  // Parts that do not exist yet are fine, since a receive may have to create them. What exists
  // must fit: a real folder on the way, and at the end neither a folder nor a link. con/x fails by
  // its name alone.
  const struct {
    const char* path;
    bool resolves;
  } cases[] = {
      {"file", true}, {"dir/f.txt", true}, {"new/deeper/x.txt", true}, {"file/x", false},     {"link/f.txt", false},
      {"dir", false}, {"dir/sub", false},  {"dir/filelink", false},    {"dir/new.txt", true}, {"con/x", false},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_sync_path(root.path(), c.path);
    EXPECT_EQ(resolved.has_value(), c.resolves) << c.path;
    if (resolved) {
      // The result is the root and the path simply joined.
      EXPECT_EQ(*resolved, root.path() / c.path);
    }
  }
}

TEST(SyncVersionsTest, StampsAndPruning) {
  // Stamps are in UTC and carry no colon, which split_rel_path would not accept in a name.
  EXPECT_EQ(version_stamp(1'765'670'497), "2025-12-14 000137");
  EXPECT_EQ(version_stamp(0), "1970-01-01 000000");
  EXPECT_EQ(version_stamp(86'399), "1970-01-01 235959");
  testing::TempDir root;
  // The inner folder makes each of these non-empty, so pruning has to remove whole trees.
  for (const char* name : {"2025-11-13 235959", "2025-11-13", "2025-11-14 000000", "notes", "2025-1", "2025-10-01 x"})
    fs::create_directories(root / ".vhb-versions" / name / "inner");
  prune_versions(root.path(), 1'765'670'497);
  // Thirty days before 2025-12-14 is 2025-11-14. That day itself stays and earlier dates go,
  // whatever text follows the date; notes and 2025-1 do not begin with a full date and are left
  // alone.
  EXPECT_EQ(names_in(root / ".vhb-versions"), (std::vector<std::string>{"2025-1", "2025-11-14 000000", "notes"}));
  // A root that does not exist must be harmless.
  prune_versions(root.path() / "missing", 1'765'670'497);
  prune_versions(root.path(), 5);  // before 30 days after 1970: nothing is older than 1970-01-01
  EXPECT_EQ(names_in(root / ".vhb-versions").size(), 3u);
}

TEST(SyncVersionsTest, KeepingAndDeleting) {
  testing::TempDir root;
  const std::string stamp = "2025-12-14 000137";
  EXPECT_EQ(kept(keep_version(root.path(), "missing.txt", stamp)), "nothing");
  // Nothing was moved, so not even an empty versions folder may appear.
  EXPECT_FALSE(fs::exists(root / ".vhb-versions"));
  write_text(root / "a" / "r.txt", "one");
  EXPECT_EQ(kept(keep_version(root.path(), "a/r.txt", stamp)), "moved");
  EXPECT_FALSE(fs::exists(root / "a" / "r.txt"));
  write_text(root / "a" / "r.txt", "two");
  // Same path and same stamp as before: the second copy gets a number before its extension, and
  // the first is not overwritten.
  EXPECT_EQ(kept(keep_version(root.path(), "a/r.txt", stamp)), "moved");
  // From here on this variable hides the helper function of the same name, so calls to the helper
  // must stay above it.
  const fs::path kept = root / ".vhb-versions" / stamp / "a";
  EXPECT_EQ(names_in(kept), (std::vector<std::string>{"r (2).txt", "r.txt"}));
  EXPECT_EQ(read_text(kept / "r.txt"), "one");
  EXPECT_EQ(read_text(kept / "r (2).txt"), "two");

  SyncStats stats;
  ASSERT_TRUE(apply_deletions(root.path(), {}, stamp, stats));
  EXPECT_EQ(stats.deleted, 0u);
  write_text(root / "x", "x");
  write_text(root / "z", "z");
  // y does not exist and is passed over without an error. It is not counted either, which leaves 2
  // deletions.
  ASSERT_TRUE(apply_deletions(root.path(), {"x", "y", "z"}, stamp, stats));
  EXPECT_EQ(stats.deleted, 2u);
  EXPECT_EQ(names_in(root / ".vhb-versions" / stamp), (std::vector<std::string>{"a", "x", "z"}));
}

TEST(SyncVersionsTest, FirstRefusalLooksAtLastComponents) {
  // Returns the reason when a name is refused and nullopt when it may pass.
  const NameCheck check = [](std::string_view name) -> std::optional<std::string> {
    if (name.ends_with(".exe")) return std::string(name) + ": .exe files are blocked by your organisation";
    return std::nullopt;
  };
  EXPECT_FALSE(first_refusal({"a/b.txt", "c"}, check));
  // d.exe/x passes because its last component is x. The next path gives the answer, under the bare
  // name b.exe, and c.exe comes too late to matter.
  EXPECT_EQ(first_refusal({"ok", "d.exe/x", "a/b.exe", "c.exe"}, check),
            "b.exe: .exe files are blocked by your organisation");
}

TEST(FolderScanTest, ListsFilesWithTheirDigests) {
  testing::TempDir root;
  write_text(root / "a.txt", "hello");
  write_text(root / ".env", "E");
  write_text(root / "sub" / "deeper" / "b.bin", "");
  // A manifest lists files only, so an empty folder leaves no trace in it.
  fs::create_directories(root / "empty");
  write_text(root / ".vhb-versions" / "x" / "old", "o");
  write_text(root / "t.tmp", "t");
  write_text(root / "sub" / "Thumbs.db", "t");
  write_text(root / "bad\xff", "t");
  write_text(root / "sub" / "a:b", "t");
  // Links are neither listed nor followed; otherwise the files in sub would appear a second time
  // under linkdir.
  fs::create_symlink(root / "a.txt", root / "link.txt");
  fs::create_directory_symlink(root / "sub", root / "linkdir");
  ::mkfifo((root / "fifo").c_str(), 0600);
  // The first element is the access time, left alone by UTIME_OMIT; the second sets the
  // modification time that the entry must show.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 0}};
  ::utimensat(AT_FDCWD, (root / "a.txt").c_str(), times, 0);

  auto scanned = scan_sync_folder(root.path(), {});
  ASSERT_TRUE(scanned) << scanned.error().display();
  std::vector<std::string> paths;
  for (const auto& [p, _] : *scanned) paths.push_back(p);
  EXPECT_EQ(paths, (std::vector<std::string>{".env", "a.txt", "sub/deeper/b.bin"}));
  const auto b3 = testing::run_process({"b3sum", "--no-names", (root / "a.txt").string()});
  // The entry keeps the first 32 hex digits of the BLAKE3 hash, half of what b3sum prints.
  EXPECT_EQ(scanned->at("a.txt"), (SyncEntry{5, 1'700'000'000, b3.out.substr(0, 32)}));

  // Same size and time: the recorded hash stands; a moved file is hashed again.
  Manifest previous = *scanned;
  // A hash that cannot come from the content: it survives only if the scan trusts the record and
  // does not read the file.
  previous["a.txt"].hash = std::string(32, 'e');
  fs::rename(root / ".env", root / ".env2");
  auto again = scan_sync_folder(root.path(), previous);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->at("a.txt").hash, std::string(32, 'e'));
  EXPECT_EQ(again->at(".env2").hash, scanned->at(".env").hash);

  // A missing folder has to be an error. An empty manifest would look as if the files had been
  // deleted, and the plan would pass that on to the other side.
  EXPECT_FALSE(scan_sync_folder(root / "missing", {}));
}

TEST(FolderScanTest, LeftoversGoUnlessAReceiveHoldsThem) {
  testing::TempDir root;
  write_text(root / ".a.txt.vhb-sync-in", "staged");
  write_text(root / "sub" / ".b.txt.vhb-part-99", "part");
  write_text(root / ".held.txt.vhb-part-7", "part");
  // The ending after vhb-part- is not a number, so the scan leaves the file on disk, though it
  // does not list it.
  write_text(root / ".x.vhb-part-abc", "not ours");
  // A sync's receive: the partial file of the staging file of a held destination.
  write_text(root / "..held.txt.vhb-sync-in.vhb-part-7", "part");
  write_text(root / ".held.txt.vhb-sync-in", "staged");
  write_text(root / "..gone.txt.vhb-sync-in.vhb-part-7", "part");
  // The claim has to live across the scan, because it is what keeps the three held leftovers on
  // disk.
  auto claim = try_claim_destination(root / "held.txt");
  ASSERT_TRUE(claim.held());
  // A second claim fails even within the same process.
  EXPECT_FALSE(try_claim_destination(root / "held.txt").held());
  auto scanned = scan_sync_folder(root.path(), {});
  ASSERT_TRUE(scanned);
  // Leftovers stay out of the manifest whether they were removed or kept.
  EXPECT_TRUE(scanned->empty());
  EXPECT_EQ(names_in(root.path()),
            (std::vector<std::string>{"..held.txt.vhb-sync-in.vhb-part-7", ".held.txt.vhb-part-7",
                                      ".held.txt.vhb-sync-in", ".x.vhb-part-abc", "sub"}));
  EXPECT_TRUE(names_in(root / "sub").empty());
  claim.release();
  EXPECT_TRUE(try_claim_destination(root / "held.txt").held());
}

TEST(FolderScanTest, AClaimHoldsEverySpellingOfItsPath) {
  testing::TempDir root;
  auto claim = try_claim_destination(root / "sub" / "held.txt");
  ASSERT_TRUE(claim.held());
  // None of these folders exist, so the spellings must be matched by the text of the path and not
  // by looking at the disk.
  for (const fs::path& other :
       {root / "sub//held.txt", root / "sub" / "." / "held.txt", root / "other" / ".." / "sub" / "held.txt"}) {
    EXPECT_TRUE(destination_claimed(other)) << other;
    EXPECT_FALSE(try_claim_destination(other).held()) << other;
  }
  // A longer name that merely begins with the claimed path is free.
  EXPECT_FALSE(destination_claimed(root / "sub" / "held.txt2"));
  claim.release();
  EXPECT_FALSE(destination_claimed(root / "sub//held.txt"));
  EXPECT_TRUE(try_claim_destination(root / "sub/./held.txt").held());
}

TEST(FolderScanTest, FiftyThousandFilesAndNotOneMore) {
  testing::TempDir root;
  for (int d = 0; d < 50; ++d) {
    fs::create_directories(root / fmt::format("d{}", d));
    for (int f = 0; f < 1000; ++f) {
      // The files are empty, so hashing them reads no content; 50 folders of 1000 reach the limit
      // exactly.
      const auto p = root / fmt::format("d{}", d) / fmt::format("f{}", f);
      ::close(::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    }
  }
  auto full = scan_sync_folder(root.path(), {});
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(full->size(), 50'000u);
  write_text(root / "one-more", "");
  // Passing the full manifest lets known files keep their hashes, yet they still count. One file
  // too many fails the scan instead of giving a shortened list.
  auto over = scan_sync_folder(root.path(), *full);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "more than 50000 files in the sync folder");
}

}  // namespace
}  // namespace vhb::sync
