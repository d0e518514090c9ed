/*
 * Checks the rule for names that may be used for a file, and the search for a path that is not
 * taken yet. The first is a pure test of the text; the second looks at real entries in a temporary
 * folder.
 */
#include "platform/file_names.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.hpp"

namespace vhb::platform {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// The length limit is 220 bytes, not characters: 218 letters plus a two-byte é make 220 and pass,
// 219 plus é make 221 and fail. Control characters are refused beyond ASCII too, as with c2 85,
// which is U+0085.
TEST(FileNamesTest, SafeNames) {
  const struct {
    std::string name;
    bool safe;
  } cases[] = {
      {std::string(220, 'a'), true},
      {std::string(221, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a:b", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {"a\tb", false},
      {"a\x7f", false},
      {"a\xc2\x85", false},
      {"a..b", true},
      {".hidden", true},
      {"con", true},
      {"caf\xc3\xa9", true},
      {std::string(218, 'a') + "\xc3\xa9", true},
      {std::string(219, 'a') + "\xc3\xa9", false},
      {"\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_name(c.name), c.safe) << c.name;
}

TEST(FileNamesTest, FirstFreePathNumbersBeforeTheLastDot) {
  testing::TempDir dir;
  EXPECT_EQ(first_free_path(dir / "a.txt"), dir / "a.txt");
  // Each path the search returns is then created, so the next call has to go one number further.
  write_file(dir / "a.txt", "");
  EXPECT_EQ(first_free_path(dir / "a.txt"), dir / "a (2).txt");
  write_file(dir / "a (2).txt", "");
  EXPECT_EQ(first_free_path(dir / "a.txt"), dir / "a (3).txt");
  write_file(dir / "archive.tar.gz", "");
  EXPECT_EQ(first_free_path(dir / "archive.tar.gz"), dir / "archive.tar (2).gz");
  // The leading dot of ".env" does not start an extension, so the number goes at the end.
  write_file(dir / ".env", "");
  EXPECT_EQ(first_free_path(dir / ".env"), dir / ".env (2)");
  write_file(dir / "plain", "");
  EXPECT_EQ(first_free_path(dir / "plain"), dir / "plain (2)");
  // The link's target is missing, so a check that follows links would call the name free. The link
  // itself already takes the name.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_EQ(first_free_path(dir / "dangling"), dir / "dangling (2)");
  fs::create_directory(dir / "cn=abc,o=x");
  EXPECT_EQ(first_free_path(dir / "cn=abc,o=x"), dir / "cn=abc,o=x (2)");
}

}  // namespace
}  // namespace vhb::platform
