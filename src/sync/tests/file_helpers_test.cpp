/*
 * Checks the small path, hex and rename helpers. The path tests compare plain strings, while the
 * rename test moves real files in a temporary folder.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "sync/file_helpers.hpp"
#include "sync/tests/sync_test_files.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::sync {
namespace {

namespace fs = std::filesystem;
using namespace test;

TEST(FileHelpersTest, PartialPathKeepsTheFolderAndNamesTheProcess) {
  EXPECT_EQ(partial_path("/sync/docs/report.pdf", 7), fs::path("/sync/docs/.report.pdf.vhb-part-7"));
  // The dot is added even to a name that has one, so .profile becomes ..profile with the suffix.
  EXPECT_EQ(partial_path("/home/a/.profile", 12), fs::path("/home/a/..profile.vhb-part-12"));
  EXPECT_NE(partial_path("/x/a", 7), partial_path("/x/a", 8));
  // A byte that is not valid UTF-8 turns into the replacement character, three bytes long.
  EXPECT_EQ(partial_path("/x/\xff", 3), fs::path("/x/.\xef\xbf\xbd.vhb-part-3"));
}

TEST(FileHelpersTest, BesideIsTheNameInTheParentFolderWhateverThePathsShape) {
  const auto dotted = [](std::string_view name) { return "." + std::string(name) + ".x"; };
  for (const char* text : {"/sync/docs/report.pdf", "report.pdf", "/report.pdf", "a/b/", "a//b", "//b", "a/.", "a/..",
                           "/", "", ".", "docs/./b", "a/b//"}) {
    const fs::path path(text);
    // The standard library gives the reference. For "a/b/" the parent is "a/b" and the file name
    // is empty, so the result is "a/b/..x".
    const fs::path expected = path.parent_path() / dotted(path.filename().native());
    // Native strings are compared because path equality goes by elements and would take "a//b" and
    // "a/b" as equal.
    EXPECT_EQ(beside(path, dotted).native(), expected.native()) << text;
  }
}

TEST(FileHelpersTest, HexOfSixteenBytes) {
  std::array<std::uint8_t, 16> counting{};
  // Values below 16 show that each byte keeps its leading zero.
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(hex_encode_16(counting), "000102030405060708090a0b0c0d0e0f");
  std::array<std::uint8_t, 16> ones{};
  ones.fill(0xFF);
  EXPECT_EQ(hex_encode_16(ones), std::string(32, 'f'));
}

TEST(FileHelpersTest, RenameReplacingNeverLosesTheTarget) {
  testing::TempDir dir;
  write_text(dir / "new", "new");
  ASSERT_TRUE(rename_replacing(dir / "new", dir / "missing"));
  EXPECT_EQ(read_text(dir / "missing"), "new");

  write_text(dir / "src", "fresh");
  write_text(dir / "dst", "old");
  // An existing file is replaced in one call, without the caller removing it first.
  ASSERT_TRUE(rename_replacing(dir / "src", dir / "dst"));
  EXPECT_EQ(read_text(dir / "dst"), "fresh");
  EXPECT_FALSE(fs::exists(dir / "src"));

  // Onto a folder with content: refused, both stay.
  write_text(dir / "src", "fresh");
  // The inner folder makes the target non-empty and is what must survive.
  fs::create_directories(dir / "folder" / "inner");
  EXPECT_FALSE(rename_replacing(dir / "src", dir / "folder"));
  EXPECT_EQ(read_text(dir / "src"), "fresh");
  EXPECT_TRUE(fs::is_directory(dir / "folder" / "inner"));
}

}  // namespace
}  // namespace vhb::sync
