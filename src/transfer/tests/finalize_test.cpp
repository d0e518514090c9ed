/*
 * Covers the last step of receiving: marking a file as coming from the internet, moving it to a
 * free name without overwriting, and doing both for a batch of small files. Taken names lead to a
 * numbered name such as "a (1).txt", while other failures come back as error codes and leave the
 * source where it was. The tests work on real files, and those that need extended attributes or a
 * second file system skip themselves where there is none.
 */
#include "transfer/finalize.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"

namespace vhb::transfer {
namespace {

namespace fs = std::filesystem;

rt::Bytes bytes(std::string_view text) { return rt::Bytes::copy_from(text); }

TEST(ZoneMarkTest, InternetZoneInTheZoneIdentifierStream) {
  const ZoneMark mark = zone_mark_for("/d/photo.jpg");
  EXPECT_EQ(mark.stream_name, "/d/photo.jpg:Zone.Identifier");
  EXPECT_EQ(mark.attribute, "user.DosStream.Zone.Identifier:$DATA");
  EXPECT_EQ(mark.content, "[ZoneTransfer]\r\nZoneId=3\r\n");
  // 14 bytes of section header, 8 of "ZoneId=3" and two line ends of 2 bytes each make 26; no
  // terminating zero is counted.
  EXPECT_EQ(mark.content.size(), 26U);
}

TEST(ZoneMarkTest, WrittenWhereTheFileSystemHoldsItIgnoredElsewhere) {
  testing::TempDir temp;
  const fs::path file = temp / "f";
  testing::write_file(file, "x");
  write_mark_of_the_web(file);
  write_mark_of_the_web(temp / "absent");  // logged, not thrown
  std::string value(64, '\0');
  const ssize_t n = ::getxattr(file.c_str(), "user.DosStream.Zone.Identifier:$DATA", value.data(), value.size());
  // Some file systems refuse user attributes. The write above then leaves nothing to read, which
  // is accepted behaviour and no failure.
  if (n < 0) GTEST_SKIP() << "no user extended attributes here";
  value.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(value, "[ZoneTransfer]\r\nZoneId=3\r\n");
}

TEST(RenameWithoutReplaceTest, TakenNamesAreSkippedAndKept) {
  testing::TempDir temp;
  testing::write_file(temp / "a.txt", "old");
  testing::write_file(temp / "src", "new");
  const auto placed = rename_without_replace(temp / "src", temp / "a.txt");
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_EQ(*placed, temp / "a (1).txt");
  EXPECT_EQ(testing::read_file(temp / "a.txt"), "old");
  EXPECT_EQ(testing::read_file(*placed), "new");
  EXPECT_FALSE(fs::exists(temp / "src"));
}

TEST(RenameWithoutReplaceTest, OtherErrorsAreReturnedAndTheSourceStays) {
  testing::TempDir temp;
  testing::write_file(temp / "src", "x");
  // The missing parent folder makes the rename fail for a reason no other file name could cure, so
  // no numbered names help here.
  const auto placed = rename_without_replace(temp / "src", temp / "missing" / "a");
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error(), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(fs::exists(temp / "src"));
  EXPECT_EQ(no_free_file_name_error().message(), "no free file name");
  EXPECT_EQ(no_free_file_name_error(), std::errc::file_exists);
}

TEST(RenameWithoutReplaceTest, AcrossFileSystemsByASyncedCopy) {
  testing::TempDir temp;
  // A plain rename cannot cross file systems. /dev/shm is usually held in memory and so differs
  // from the one with the temporary folder; the device numbers below confirm it.
  const fs::path other = "/dev/shm";
  struct stat a {
  }, b{};
  if (::stat(temp.path().c_str(), &a) != 0 || ::stat(other.c_str(), &b) != 0 || a.st_dev == b.st_dev ||
      ::access(other.c_str(), W_OK) != 0) {
    GTEST_SKIP() << "no second writable file system";
  }
  // The process id keeps test runs that share /dev/shm at the same time from using each other's
  // file.
  const fs::path source = other / ("vhb-move-test-" + std::to_string(::getpid()));
  testing::write_file(source, "across");
  // Marked before the move, to see that the copy carries the attribute along with the content.
  write_mark_of_the_web(source);
  testing::write_file(temp / "b", "taken");
  const auto placed = rename_without_replace(source, temp / "b");
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_EQ(*placed, temp / "b (1)");
  EXPECT_EQ(testing::read_file(*placed), "across");
  EXPECT_EQ(testing::read_file(temp / "b"), "taken");
  EXPECT_FALSE(fs::exists(source));
  std::string mark(64, '\0');
  const ssize_t n = ::getxattr(placed->c_str(), zone_mark_for(*placed).attribute.data(), mark.data(), mark.size());
  // A negative result means that there is no readable mark, for instance because a file system
  // holds none; the content is compared just where one was found.
  if (n >= 0) {
    EXPECT_EQ(mark.substr(0, static_cast<std::size_t>(n)), zone_mark_for(*placed).content);
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(temp.path())) ++entries;
  // The two entries are "b" and "b (1)".
  EXPECT_EQ(entries, 2U);  // no temporary copy left
}

TEST(FinalizeSmallFilesTest, StopsAtTheFirstFailureKeepingWhatWasPlaced) {
  testing::TempDir temp;
  const fs::path parts = temp / "parts";
  const fs::path download = temp / "download";
  fs::create_directories(parts);
  fs::create_directories(download);
  testing::write_file(download / "two.txt", "already here");
  // Each item gives the part path, the destination, the content and the file number. The third
  // fails because the folder for its part file does not exist, which leaves the fourth untried.
  const std::vector<SmallFileItem> items = {
      {parts / "0", download / "one.txt", bytes("first"), 7},
      {parts / "1", download / "two.txt", bytes("second"), 8},
      {temp / "no-such-folder" / "2", download / "three.txt", bytes("third"), 9},
      {parts / "3", download / "four.txt", bytes("fourth"), 10},
  };
  const auto result = finalize_small_files(items);
  ASSERT_EQ(result.placed.size(), 2U);
  EXPECT_EQ(result.placed[0], std::make_pair(7U, download / "one.txt"));
  EXPECT_EQ(result.placed[1], std::make_pair(8U, download / "two (1).txt"));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(*result.error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(testing::read_file(download / "one.txt"), "first");
  EXPECT_EQ(testing::read_file(download / "two.txt"), "already here");
  EXPECT_EQ(testing::read_file(download / "two (1).txt"), "second");
  EXPECT_FALSE(fs::exists(download / "three.txt"));
  EXPECT_FALSE(fs::exists(download / "four.txt"));
  // The first two parts were moved away and the fourth was never written.
  EXPECT_TRUE(fs::is_empty(parts));
}

}  // namespace
}  // namespace vhb::transfer
