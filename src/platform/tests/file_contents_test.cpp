/*
 * Checks reading and writing whole files against real ones in a temporary folder. Each call gives
 * either its result or an error, and the error must tell a missing path from other failures.
 */
#include "platform/file_contents.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace vhb::platform {
namespace {

TEST(FileContents, ReadsWholeFileAndTellsMissingFromUnreadable) {
  testing::TempDir dir;
  // 100,000 bytes don't fit in a 4 or 64 KiB buffer, so a reader that stopped after one such chunk
  // would fail here.
  const std::string big(100'000, 'x');
  testing::write_file(dir / "a", big);
  auto a = read_file_contents(dir / "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, big);
  auto missing = read_file_contents(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_not_found(missing.error()));
  auto folder = read_file_contents(dir.path());  // a directory cannot be read as a file
  ASSERT_FALSE(folder);
  EXPECT_FALSE(is_not_found(folder.error()));
}

TEST(FileContents, WritesWholeTextReplacingTheOldAndTellsWhyNot) {
  testing::TempDir dir;
  const std::string big(100'000, 'y');
  ASSERT_TRUE(write_file_contents(dir / "b", big));
  EXPECT_EQ(*read_file_contents(dir / "b"), big);
  ASSERT_TRUE(write_file_contents(dir / "b", "pt-BR"));  // a shorter text leaves nothing of the old
  EXPECT_EQ(*read_file_contents(dir / "b"), "pt-BR");
  ASSERT_TRUE(write_file_contents(dir / "b", ""));
  EXPECT_EQ(*read_file_contents(dir / "b"), "");
  // The folder "none" was never made: writing creates the file but not its parent, and reports
  // that as not found.
  auto no_folder = write_file_contents(dir / "none" / "c", "x");
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(is_not_found(no_folder.error()));
}

}  // namespace
}  // namespace vhb::platform
