/*
 * Takes received path components to a final name in real folders and checks where the bytes land.
 * resolve_destination refuses a path or gives one under the download folder, free_destination_path
 * picks an unused name, and rename_without_replace moves the part file there and returns the name
 * it got, which can differ when another program is quicker. DestinationResolver remembers checked
 * folders and FreeNameMemory the numbers already used, so a test that must start without that
 * knowledge makes a new one.
 */
#include "transfer/destination.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.hpp"
#include "transfer/finalize.hpp"

namespace vhb::transfer {
namespace {

namespace fs = std::filesystem;
using Kind = UnsafePath::Kind;

// Every entry below `root` (links not followed) with the bytes of its files.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    // Links are tested first because is_regular_file follows them: a link to a file would
    // otherwise be recorded with the target's bytes, and a replaced link could go unnoticed.
    if (it->is_symlink()) {
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = testing::read_file(it->path());
    } else {
      out[rel] = "dir";
    }
  }
  return out;
}

std::vector<std::string> many(std::size_t n) { return std::vector<std::string>(n, "d"); }

std::string joined(const std::vector<std::string>& components) {
  fs::path out;
  for (const auto& c : components) out /= c;
  return out.string();
}

class HostilePathsTest : public ::testing::Test {
 protected:
  testing::TempDir temp;
  fs::path download = temp.path() / "Downloads";
  fs::path outside = temp.path() / "sentinel";

  void SetUp() override {
    fs::create_directories(outside / "inner");
    testing::write_file(outside / "secret.txt", "keep me");
    testing::write_file(outside / "inner" / "f", "keep me too");
    fs::create_directories(download);
    // Three kinds of link: out leads to a folder outside, link to a file outside, and inside to a
    // folder that is still within the download folder and must stay usable.
    fs::create_directory_symlink(outside, download / "out");
    fs::create_symlink(outside / "secret.txt", download / "link");
    fs::create_directories(download / "dir");
    fs::create_directory_symlink(download / "dir", download / "inside");
    testing::write_file(download / "same", "existing file");
  }
};

struct HostileCase {
  std::string label;
  std::vector<std::string> components;
  std::optional<Kind> refused;  // else the file lands at `lands`
  std::string lands;
};

TEST_F(HostilePathsTest, NothingEscapesAndNothingIsReplaced) {
  const std::string long_name(201, 'n');
  // All cases share one resolver, one memory and one download folder, and placed files stay, so
  // each accepted case needs a landing name no other case uses. The limits are met from both
  // sides: 32 components pass and 33 do not. The NUL case gives its length, 3, since the literal
  // would otherwise end after the a.
  const std::vector<HostileCase> cases = {
      {"parent", {".."}, Kind::Traversal, ""},
      {"slash", {"a/b"}, Kind::Traversal, ""},
      {"backslash", {"a\\b"}, Kind::Traversal, ""},
      {"drive", {"C:x"}, Kind::Traversal, ""},
      {"empty component", {""}, Kind::Traversal, ""},
      {"no component", {}, Kind::Empty, ""},
      {"absolute", {"/etc"}, Kind::Traversal, ""},
      {"parent inside", {"d", "..", "x"}, Kind::Traversal, ""},
      {"33 components", many(33), Kind::TooDeep, ""},
      {"link leading out", {"out", "new.txt"}, Kind::Escapes, ""},
      {"link leading out, deeper", {"out", "inner", "deeper", "x"}, Kind::Escapes, ""},
      {"file as folder", {"same", "inner.txt"}, Kind::Escapes, ""},
      {"link staying inside", {"inside", "f.txt"}, std::nullopt, "inside/f.txt"},
      {"nul", {std::string("a\0b", 3)}, std::nullopt, "a_b"},
      {"right-to-left override", {"\u202Egpj.exe"}, std::nullopt, "gpj.exe"},
      {"device name", {"CON"}, std::nullopt, "_CON"},
      {"201 bytes", {long_name}, std::nullopt, std::string(200, 'n')},
      {"32 components", many(32), std::nullopt, joined(many(32))},
      {"reserved name", {".VHB-Partial ."}, std::nullopt, ".VHB-Partial"},
      {"link at the final name", {"link"}, std::nullopt, "link (1)"},
      {"folder of the same name", {"dir"}, std::nullopt, "dir (1)"},
      {"file of the same name", {"same"}, std::nullopt, "same (1)"},
  };
  const auto before = snapshot(outside);
  const auto download_before = snapshot(download);
  DestinationResolver resolver(download);
  FreeNameMemory memory;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto resolved = resolve_destination(resolver, c.components);
    if (c.refused) {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().kind(), *c.refused);
      continue;
    }
    ASSERT_TRUE(resolved) << resolved.error().display();
    const fs::path part = temp.path() / "part";
    // The label is the content, so reading it back shows that this case's file was placed and not
    // one that was there already.
    testing::write_file(part, c.label);
    const auto placed = rename_without_replace(part, free_destination_path(*resolved, nullptr, memory));
    ASSERT_TRUE(placed) << placed.error().message();
    EXPECT_EQ(*placed, download / c.lands);
    EXPECT_EQ(testing::read_file(*placed), c.label);
  }
  EXPECT_EQ(snapshot(outside), before);
  const auto download_after = snapshot(download);
  // New entries are expected, so only the earlier ones are compared; at() throws when one of them
  // is gone.
  for (const auto& [rel, content] : download_before) EXPECT_EQ(download_after.at(rel), content) << rel;
}

TEST_F(HostilePathsTest, AVerifiedFolderIsNotCheckedAgain) {
  DestinationResolver resolver(download);
  ASSERT_TRUE(resolve_destination(resolver, {"sub", "a"}));
  EXPECT_TRUE(resolver.verified_folders.contains(download / "sub"));
  // Checked once per folder and transfer: a link swapped in afterwards is
  // only found by the next transfer.
  fs::remove(download / "sub");
  // The removal above works only on an empty folder, so resolving sub/a must not have created a
  // file in it.
  fs::create_directory_symlink(outside, download / "sub");
  EXPECT_TRUE(resolve_destination(resolver, {"sub", "b"}));
  DestinationResolver fresh(download);
  const auto again = resolve_destination(fresh, {"sub", "b"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "destination escapes the download folder");
}

// Another program creating the chosen name at the same moment: both files
// survive, ours under the next free name.
TEST(RacingCreatorTest, NeitherFileIsReplaced) {
  testing::TempDir temp;
  // Who wins is up to the scheduler, so many rounds give both outcomes a chance, and the checks
  // below accept either.
  for (int round = 0; round < 100; ++round) {
    const fs::path destination = temp / ("r" + std::to_string(round) + ".txt");
    testing::write_file(temp / "part", "ours");
    std::thread other([&] {
      // O_EXCL lets the open fail if the name exists, so this side never writes into our file.
      const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        [[maybe_unused]] const auto n = ::write(fd, "theirs", 6);
        ::close(fd);
      }
    });
    // The free name may be outdated by the time of the rename: if the thread creates it in
    // between, the rename has to move on to another name.
    const auto placed = rename_without_replace(temp / "part", free_destination_path(destination));
    // Joined before reading, because the file can exist while its six bytes are not written yet.
    other.join();
    ASSERT_TRUE(placed) << placed.error().message();
    const bool theirs_first = testing::read_file(destination) == "theirs";
    EXPECT_EQ(testing::read_file(*placed), "ours");
    if (theirs_first) {
      EXPECT_NE(*placed, destination);
    } else {
      EXPECT_EQ(*placed, destination);  // ours was first; theirs saw the name taken
    }
  }
}

TEST(SanitizeRelativePathTest, ReportsTheRefusedComponentAsReceived) {
  const auto refused = sanitize_relative_path({"ok", "..", "x"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "path traversal attempt: \"..\"");
  EXPECT_EQ(sanitize_relative_path(many(33)).error().display(), "path too deep");
  EXPECT_EQ(sanitize_relative_path({}).error().display(), "empty path");
  // A question mark becomes an underscore, while spaces and dots at the ends are cut off; neither
  // makes the path fail.
  const auto cleaned = sanitize_relative_path({"a?", " b. "});
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(*cleaned, (std::vector<std::string>{"a_", "b"}));
}

TEST(ReservedPartialNameTest, MatchesUpToCaseAndTrimming) {
  EXPECT_TRUE(is_reserved_partial_name(".vhb-partial"));
  EXPECT_TRUE(is_reserved_partial_name(".VHB-Partial"));
  EXPECT_TRUE(is_reserved_partial_name(" .vhb-partial."));
  // U+3000 is a space outside ASCII and is trimmed too, as is a mixed run of dots and spaces at
  // the end.
  EXPECT_TRUE(is_reserved_partial_name("\u3000.vhb-partial . "));
  EXPECT_TRUE(is_reserved_partial_name(".vhb\u200B-partial"));  // once sanitized
  EXPECT_FALSE(is_reserved_partial_name(".vhb-partial2"));
  EXPECT_FALSE(is_reserved_partial_name("vhb-partial"));
  EXPECT_FALSE(is_reserved_partial_name(".."));
}

class FreeNameTest : public ::testing::Test {
 protected:
  testing::TempDir temp;
  FreeNameMemory memory;
  fs::path photo = temp.path() / "photo.jpg";
  fs::path numbered(int n) const { return temp.path() / ("photo (" + std::to_string(n) + ").jpg"); }
};

TEST_F(FreeNameTest, NamesAreNumberedBeforeTheExtension) {
  EXPECT_EQ(free_destination_path(photo, nullptr, memory), photo);
  testing::write_file(temp.path() / ".env", "");
  // A leading dot starts no extension, so the number goes to the end; of two extensions only the
  // last is split off.
  EXPECT_EQ(free_destination_path(temp.path() / ".env", nullptr, memory), temp.path() / ".env (1)");
  testing::write_file(temp.path() / "archive.tar.gz", "");
  EXPECT_EQ(free_destination_path(temp.path() / "archive.tar.gz", nullptr, memory), temp.path() / "archive.tar (1).gz");
  const fs::path not_unicode = temp.path() / "\xff\xfe";
  testing::write_file(not_unicode, "");
  // These bytes are not valid UTF-8, so the numbered name is built on the stem "file" instead.
  EXPECT_EQ(free_destination_path(not_unicode, nullptr, memory), temp.path() / "file (1)");
}

TEST_F(FreeNameTest, ClaimedAndPresentNamesAreSkipped) {
  testing::write_file(photo, "");
  testing::write_file(numbered(1), "");
  EXPECT_EQ(free_destination_path(photo, nullptr, memory), numbered(2));
  // The old memory has already handed out number 2. With a new one the search starts at 1 again,
  // finds it on disk, and reaches 3 only because 2 is claimed, though no file exists there.
  FreeNameMemory fresh;
  const ClaimedPaths claimed = {numbered(2)};
  EXPECT_EQ(free_destination_path(photo, &claimed, fresh), numbered(3));
  const ClaimedPaths photo_claimed = {temp.path() / "other.txt"};
  EXPECT_EQ(free_destination_path(temp.path() / "other.txt", &photo_claimed, fresh), temp.path() / "other (1).txt");
}

TEST_F(FreeNameTest, TheNextNumberIsRememberedPerFolderStemAndExtension) {
  testing::write_file(photo, "");
  for (int n = 1; n <= 5; ++n) testing::write_file(numbered(n), "");
  EXPECT_EQ(free_destination_path(photo, nullptr, memory), numbered(6));
  testing::write_file(numbered(6), "");
  // A name freed below the remembered number is not probed first …
  fs::remove(numbered(1));
  EXPECT_EQ(free_destination_path(photo, nullptr, memory), numbered(7));
  // … other stems, extensions and folders start from 1 …
  testing::write_file(temp.path() / "photo.png", "");
  EXPECT_EQ(free_destination_path(temp.path() / "photo.png", nullptr, memory), temp.path() / "photo (1).png");
  // … and once the numbers above run out, those below are tried.
  memory.taken(temp.path(), "photo", ".jpg", kMaxFreeNameNumber - 1);
  // With the numbers up to kMaxFreeNameNumber - 1 noted as used, this file takes the last one
  // above. The search then turns to the low numbers and finds 1, removed earlier.
  testing::write_file(numbered(static_cast<int>(kMaxFreeNameNumber)), "");
  EXPECT_EQ(free_destination_path(photo, nullptr, memory), numbered(1));
}

}  // namespace
}  // namespace vhb::transfer
