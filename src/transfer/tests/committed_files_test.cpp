/*
 * Checks a map from file number to saved name: a later name for the same number replaces the
 * earlier one, listing goes by ascending number whatever the order of insertion, and two maps are
 * equal when their present entries are.
 */
#include "transfer/committed_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vhb::transfer {
namespace {

namespace fs = std::filesystem;

TEST(CommittedFilesTest, NamesByFileReplacedAndListedInFileOrder) {
  CommittedFiles c;
  EXPECT_TRUE(c.empty());
  c.insert_or_assign(5, "/d/five");
  c.insert_or_assign(0, "/d/zero");
  c.insert_or_assign(5, "/d/five (1)");
  EXPECT_EQ(c.size(), 2U);
  EXPECT_TRUE(c.contains(0));
  EXPECT_FALSE(c.contains(1));
  EXPECT_FALSE(c.contains(99));
  EXPECT_EQ(c.at(5), fs::path("/d/five (1)"));
  // A number without an entry, here between the stored 0 and 5, yields an empty name.
  EXPECT_EQ(c.name_of(3), "");
  std::vector<std::pair<std::uint32_t, std::string>> listed;
  c.for_each([&](std::uint32_t f, std::string_view n) { listed.emplace_back(f, n); });
  EXPECT_EQ(listed, (std::vector<std::pair<std::uint32_t, std::string>>{{0, "/d/zero"}, {5, "/d/five (1)"}}));
  CommittedFiles same;
  same.insert_or_assign(0, "/d/zero");
  same.insert_or_assign(5, "/d/five (1)");
  EXPECT_EQ(c, same);
  same.insert_or_assign(5, "/d/five");
  EXPECT_FALSE(c == same);
}

}  // namespace
}  // namespace vhb::transfer
