/*
 * Checks that a list of paths keeps its order and empty entries, shares its text between copies,
 * and encodes exactly as a plain vector of paths does. Lists are built in three ways, through the
 * builder, from a vector and from a braced list, and compared with one another. The last test
 * covers a path that is not valid UTF-8, which fails in ordinary writing but is repaired for the
 * log.
 */
#include "transfer/path_list.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "codec/api.hpp"
#include "codec/path.hpp"

namespace vhb::transfer {
namespace {

namespace fs = std::filesystem;

TEST(PathListTest, HoldsThePathsInOrderAndSharesThemWithEveryCopy) {
  PathList::Builder b;
  b.reserve(3, 32);
  b.add("/d/a.txt");
  b.add("");
  b.add("/d/sub/b c.bin");
  const PathList list = std::move(b).done();
  ASSERT_EQ(list.size(), 3U);
  EXPECT_EQ(list[0], "/d/a.txt");
  EXPECT_EQ(list[1], "");
  EXPECT_EQ(list.path(2), fs::path("/d/sub/b c.bin"));
  EXPECT_EQ(list.paths(), (std::vector<fs::path>{"/d/a.txt", "", "/d/sub/b c.bin"}));
  PathList copy;
  copy = list;
  // Equal data pointers show that the assignment shared the text; equal contents alone would also
  // pass with a deep copy.
  EXPECT_EQ(copy[2].data(), list[2].data());
  EXPECT_EQ(copy, list);
  EXPECT_EQ(list, (PathList{"/d/a.txt", "", "/d/sub/b c.bin"}));
  EXPECT_NE(list, (PathList{"/d/a.txt", "/d/sub/b c.bin"}));
  EXPECT_NE(list, (PathList{"/d/a.txt", "x", "/d/sub/b c.bin"}));
  EXPECT_TRUE(PathList().empty());
  EXPECT_EQ(PathList(), PathList(std::vector<fs::path>{}));
}

TEST(PathListTest, WrittenAndReadAsAListOfPaths) {
  const std::vector<fs::path> paths{"/in/a.txt", "/in/\xC3\xA9t\xC3\xA9.png"};
  const PathList list(paths);
  EXPECT_EQ(codec::to_json(list), codec::to_json(paths));
  EXPECT_EQ(codec::to_cbor(list), codec::to_cbor(paths));
  auto read = codec::from_json<PathList>(codec::to_json(paths));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, list);
  // One element that is not a string fails the reading of the whole list; no shorter list comes
  // back.
  EXPECT_FALSE(codec::from_json<PathList>(R"(["/a", 3])"));
}

TEST(PathListTest, APathWithoutTextFailsTheWritingAsAPathDoes) {
  const PathList list{"/in/ok", fs::path("/in/\xff\xfe.bin")};
  nlohmann::json out;
  const auto written = codec::to_json_value(list, out);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "path contains invalid UTF-8 characters");
  nlohmann::json logged;
  ASSERT_TRUE(codec::to_json_value(list, logged, codec::Audience::log));
  // The two bad bytes, 0xFF and 0xFE, each become one U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(logged.at(1).get<std::string>(), "/in/\xEF\xBF\xBD\xEF\xBF\xBD.bin");
}

}  // namespace
}  // namespace vhb::transfer
