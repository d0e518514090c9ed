/*
 * Exercises atomic_write() on real files, with a fresh temporary folder for each test that writes.
 * The tests check not just the target's content but also what lies beside it afterwards, since a
 * temporary file left behind is as much a failure as a wrong target. Others pin the form of the
 * temporary names, which the cleanup of leftovers relies on to tell its own files from foreign
 * ones.
 */
#include "platform/atomic_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "codec/text.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Counts direct children without descending, so a count of 1 means that nothing but the target, be
// it a file or a folder, is left.
std::size_t entries(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNothingElse) {
  TempDir dir;
  const auto target = dir / "trusted-devices.json";
  write_file(target, "old");
  ASSERT_TRUE(atomic_write(target, codec::as_bytes("new content")));
  EXPECT_EQ(read_file(target), "new content");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicWrite, CreatesMissingParentDirectories) {
  TempDir dir;
  const auto target = dir.path() / "new" / "sub" / "identity.key";
  ASSERT_TRUE(atomic_write(target, codec::as_bytes("x")));
  EXPECT_EQ(read_file(target), "x");
}

TEST(AtomicWrite, ZeroBytesGiveAnEmptyFile) {
  TempDir dir;
  const auto target = dir / "empty";
  // Old content makes the size check meaningful: a write skipped for lack of bytes would leave 9
  // bytes here.
  write_file(target, "something");
  ASSERT_TRUE(atomic_write(target, {}));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

// A umask that lets the group write, restored when the test ends.
class LooseUmask {
 public:
  // umask() returns the mask it replaces, which the destructor puts back. The mask belongs to the
  // whole process, so it would otherwise carry over into later tests.
  LooseUmask() : old_(::umask(002)) {}
  ~LooseUmask() { ::umask(old_); }
  LooseUmask(const LooseUmask&) = delete;
  LooseUmask& operator=(const LooseUmask&) = delete;

 private:
  mode_t old_;
};

TEST(AtomicWrite, FilesAndNewParentsAreOwnerOnlyWhateverTheUmask) {
  LooseUmask loose;
  TempDir dir;
  const auto trust = dir.path() / "a" / "b" / "trusted-devices.json";
  ASSERT_TRUE(atomic_write(trust, codec::as_bytes("s")));
  EXPECT_EQ(testing::file_mode(trust), 0600u);
  EXPECT_EQ(testing::file_mode(dir.path() / "a"), 0700u);
  EXPECT_EQ(testing::file_mode(dir.path() / "a" / "b"), 0700u);

  // A file the user keeps elsewhere, in a folder others may enter, follows the umask.
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  const auto plain = dir.path() / "c" / "plain.json";
  ASSERT_TRUE(atomic_write(plain, codec::as_bytes("p"), {.owner_only = false}));
  // The usual creation modes less the mask: 0666 without 002 is 0664 for the file, and 0777
  // without 002 is 0775 for the new folder.
  EXPECT_EQ(testing::file_mode(plain), 0664u);
  EXPECT_EQ(testing::file_mode(dir.path() / "c"), 0775u);
}

TEST(AtomicWrite, AFailedRenameKeepsTheOldTargetAndRemovesTheTemporaryFile) {
  TempDir dir;
  const auto target = dir / "target";
  // A folder at the target's name makes the final step fail, as a file cannot be renamed over a
  // directory (EISDIR). By then the temporary file exists, so its removal is tested as well.
  fs::create_directory(target);
  write_file(target / "inside", "kept");
  auto r = atomic_write(target, codec::as_bytes("new"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::error_code(EISDIR, std::system_category()));
  EXPECT_EQ(read_file(target / "inside"), "kept");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicWrite, AParentThatIsAFileFailsBeforeAnythingIsWritten) {
  TempDir dir;
  write_file(dir / "file", "f");
  // The parent "file" is a regular file, so no folder can be made there. Which error comes back is
  // left open.
  auto r = atomic_write(dir.path() / "file" / "child", codec::as_bytes("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(dir / "file"), "f");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicWrite, NeverWritesThroughALinkPlantedAtTheTemporaryName) {
  TempDir dir;
  const auto target = dir / "identity.key";
  const auto victim = dir / "victim";
  write_file(target, "old");
  write_file(victim, "victim");
  // A fixed nonce makes the temporary name predictable, so that the link can be put there before
  // the write.
  const std::uint64_t nonce = 0x0123456789abcdefu;
  fs::create_symlink(victim, atomic_write_temp_path(target, nonce));

  auto r = atomic_write(target, codec::as_bytes("new"), {.nonce = nonce});
  ASSERT_FALSE(r);
  // EEXIST is what an exclusive create reports for a name already taken, even by a symbolic link,
  // which it does not follow.
  EXPECT_EQ(r.error(), std::error_code(EEXIST, std::system_category()));
  EXPECT_EQ(read_file(victim), "victim");
  EXPECT_EQ(read_file(target), "old");
  // The failed open removed the temporary name (the link itself, not what it points to).
  EXPECT_FALSE(fs::exists(fs::symlink_status(atomic_write_temp_path(target, nonce))));
}

struct TempNameCase {
  std::string target;
  std::string prefix;  // of the temporary name, before "<pid>-<16 hex>"
};

TEST(AtomicWrite, TemporaryNamesReplaceTheExtension) {
  const std::string pid = std::to_string(::getpid());
  // Only the last extension goes: "relative.a.b" keeps ".a". The leading dot of ".hidden" starts
  // no extension, so the suffix is appended there as it is for "agent". The nonce 0xab is padded
  // with zeros to 16 digits.
  const std::vector<TempNameCase> cases = {
      {"/d/identity.key", "/d/identity.tmp-"}, {"/d/trusted-devices.json", "/d/trusted-devices.tmp-"},
      {"/d/agent", "/d/agent.tmp-"},           {"/d/.hidden", "/d/.hidden.tmp-"},
      {"relative.a.b", "relative.a.tmp-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(atomic_write_temp_path(c.target, 0xab).string(), c.prefix + pid + "-00000000000000ab") << c.target;
  }
}

TEST(AtomicWrite, AWriteWithoutProgressHasItsOwnText) {
  EXPECT_EQ(write_zero_error().message(), "failed to write whole buffer");
}

TEST(AtomicWrite, LeftoversOfTheTargetAreRemovedAndNothingElse) {
  TempDir dir;
  const auto target = dir / "trusted-devices.json";
  write_file(target, "{}");
  // The process ids differ on purpose: leftovers count whichever process made them.
  const std::vector<std::string> leftovers = {"trusted-devices.tmp-12-0123456789abcdef",
                                              "trusted-devices.tmp-999999-fedcba9876543210"};
  // Each name misses the pattern in one way: the target itself, a ".lock" suffix, another stem,
  // upper-case digits, an empty process id, 4 digits and 17 digits instead of 16.
  const std::vector<std::string> kept = {"trusted-devices.json",
                                         "trusted-devices.json.lock",
                                         "identity.tmp-12-0123456789abcdef",
                                         "trusted-devices.tmp-12-0123456789ABCDEF",  // not a name this process makes
                                         "trusted-devices.tmp--0123456789abcdef",
                                         "trusted-devices.tmp-12-0123",
                                         "trusted-devices.tmp-12-0123456789abcdef0"};
  for (const auto& name : leftovers) write_file(dir / name, "half");
  for (const auto& name : kept) write_file(dir / name, "keep");
  EXPECT_EQ(remove_atomic_write_leftovers(target), leftovers.size());
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  // A folder that does not exist counts as having no leftovers.
  EXPECT_EQ(remove_atomic_write_leftovers(dir / "missing" / "x.json"), 0u);
}

}  // namespace
}  // namespace vhb::platform
