/*
 * Checks the file search from its parts up to whole searches: splitting text into terms, ranking,
 * keeping the index current, cutting snippets and ordering paths. The index tests build a small
 * folder tree, refresh an index from it, then query that index; run_search_job does both steps in
 * one call. File times are set by hand where ranking or change detection depends on them, so the
 * results do not vary with the clock.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "plus/search_index.hpp"
#include "plus/tokenize.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::plus {
namespace {

using testing::write_file;
using Terms = std::vector<std::string>;

TEST(Tokenize, Terms) {
  // A lone ASCII letter is dropped, but a lone digit or Korean syllable stays. Korean endings are
  // removed and the rest is split into overlapping pairs: `보고서를` loses `를`, and `보고서` gives `보고`
  // and `고서`. `나는` keeps its ending, as only one syllable would be left. Repeated words stay
  // repeated.
  const std::pair<std::string, Terms> cases[] = {
      {"Hello, World!", {"hello", "world"}},
      {"a b", {}},
      {"?!.,;", {}},
      {"7 x 42", {"7", "42"}},
      {"beach2024.jpg", {"beach2024", "jpg"}},
      {"보고서를", {"보고", "고서"}},
      {"학교에서", {"학교"}},
      {"나는", {"나는"}},
      {"한", {"한"}},
      {"서울으로", {"서울"}},
      {"ㄱㄴㄷ", {"ㄱㄴ", "ㄴㄷ"}},
      {"ÉCOLE école", {"école", "école"}},
      {"x²y", {"x²y"}},
      {"report report", {"report", "report"}},
  };
  for (const auto& [text, terms] : cases) EXPECT_EQ(tokenize(text), terms) << text;
}

struct SearchTree {
  testing::TempDir dir;
  // Uses `dir`, so it has to be declared after it: members are initialized in declaration order.
  std::vector<plus::SharedFolder> folders{{"Docs", dir.path()}};
  std::filesystem::path operator/(const std::string& name) const { return dir / name; }
  void file(const std::string& name, std::string_view content, std::int64_t mtime = 1'700'000'000) const {
    const auto path = dir / name;
    std::filesystem::create_directories(path.parent_path());
    write_file(path, content);
    // Without a fixed time, files would carry the moment they were written, which affects both the
    // score and the check for changed files.
    std::filesystem::last_write_time(
        path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(mtime))));
  }
};

// The same as the default file time above, so files written without a time have age zero and equal
// recency.
constexpr std::uint64_t kNow = 1'700'000'000;

std::vector<std::string> paths_of(const std::vector<Hit>& hits) {
  std::vector<std::string> paths;
  for (const auto& hit : hits) paths.push_back(hit.path);
  return paths;
}

// b.txt and sub/c.txt hold the same words, so only path order separates them. a.txt has the term
// once among seven words, against three times among four, and ranks below both.
TEST(SearchIndex, RanksByBm25WithTiesInPathOrder) {
  SearchTree tree;
  tree.file("b.txt", "apple apple apple banana");
  tree.file("a.txt", "apple banana cherry date elder fig grape");
  tree.file("sub/c.txt", "apple apple apple banana");
  tree.file("d.txt", "nothing here");
  tree.file("banana.md", "no fruit");
  SearchIndex index;
  EXPECT_EQ(index.refresh(tree.folders).indexed, 5U);
  const auto hits = index.query("apple", 10, kNow);
  EXPECT_EQ(paths_of(hits), (std::vector<std::string>{"b.txt", "sub/c.txt", "a.txt"}));
  EXPECT_EQ(hits[0].score, hits[1].score);
  EXPECT_GT(hits[1].score, hits[2].score);
  EXPECT_EQ(hits[0].folder, "Docs");
  EXPECT_EQ(hits[1].name, "c.txt");
  // A name term weighs three times the idf: banana.md comes first.
  EXPECT_EQ(index.query("banana", 10, kNow).front().path, "banana.md");
  // Both terms matched beats one.
  EXPECT_EQ(index.query("cherry apple", 10, kNow).front().path, "a.txt");
}

TEST(SearchIndex, NewerFilesScoreHigher) {
  SearchTree tree;
  // The texts are the same and the ages differ by about a year, so only age can decide; path order
  // would agree, but a tie is not needed.
  tree.file("old.txt", "same words", kNow - 365 * 86400);
  tree.file("new.txt", "same words", kNow - 60);
  SearchIndex index;
  index.refresh(tree.folders);
  EXPECT_EQ(paths_of(index.query("words", 10, kNow)), (std::vector<std::string>{"new.txt", "old.txt"}));
}

TEST(SearchIndex, NamesDotFilesAndLimits) {
  SearchTree tree;
  tree.file("report.docx", "not a zip");
  tree.file("beach2024.jpg", "\xFF\xD8");
  tree.file(".hidden/report.txt", "report");
  tree.file(".report.txt", "report");
  tree.file("notes/x.txt", "report");
  std::filesystem::create_symlink(tree / "notes", tree / "link");
  std::filesystem::create_symlink(tree / "notes/x.txt", tree / "report-link.txt");
  SearchIndex index;
  auto results = run_search_job(index, tree.folders, "report", 500);
  // The three are report.docx, beach2024.jpg and notes/x.txt. Names that start with a dot, files
  // inside such a folder, and symbolic links to files or folders are left out.
  EXPECT_EQ(results.indexed, 3U);
  EXPECT_FALSE(results.truncated);
  EXPECT_EQ(paths_of(results.hits), (std::vector<std::string>{"report.docx", "notes/x.txt"}));
  // This file matches by its name alone, as its content is not a readable document, so there is no
  // text to cut a snippet from.
  EXPECT_EQ(results.hits[0].snippet, std::nullopt);
  EXPECT_EQ(results.hits[1].snippet, "report");
  const auto photo = run_search_job(index, tree.folders, "beach2024", 20);
  ASSERT_EQ(photo.hits.size(), 1U);
  EXPECT_EQ(photo.hits[0].snippet, std::nullopt);
  // No terms: no hits, but the refresh still counts.
  const auto none = run_search_job(index, tree.folders, "a b ?!", 20);
  EXPECT_TRUE(none.hits.empty());
  EXPECT_EQ(none.indexed, 3U);
  EXPECT_TRUE(run_search_job(index, tree.folders, "report", 0).hits.empty());
}

TEST(SearchIndex, AtMostFiftyHits) {
  SearchTree tree;
  for (int i = 0; i < 60; ++i) tree.file("f" + std::to_string(i) + ".txt", "common");
  SearchIndex index;
  EXPECT_EQ(run_search_job(index, tree.folders, "common", 500).hits.size(), kMaxSearchHits);
}

TEST(SearchIndex, ChangedFilesAreReadAgainAndGoneOnesDropOut) {
  SearchTree tree;
  tree.file("a.txt", "first");
  tree.file("b.txt", "other");
  SearchIndex index;
  index.refresh(tree.folders);
  EXPECT_EQ(index.documents_read(), 2U);
  index.refresh(tree.folders);
  EXPECT_EQ(index.documents_read(), 2U);
  // The time is the same default as before, so only the size, seven bytes in place of five, shows
  // that the file changed.
  tree.file("a.txt", "second!");
  EXPECT_EQ(index.refresh(tree.folders).indexed, 2U);
  EXPECT_EQ(index.documents_read(), 3U);
  EXPECT_EQ(paths_of(index.query("second", 5, kNow)), std::vector<std::string>{"a.txt"});
  // Same size and time: not read again, so the old text stays.
  tree.file("a.txt", "third!!");
  index.refresh(tree.folders);
  EXPECT_EQ(index.documents_read(), 3U);
  std::filesystem::remove(tree / "b.txt");
  EXPECT_EQ(index.refresh(tree.folders).indexed, 1U);
  // The same file under another folder name is another entry.
  index.refresh({{"Renamed", tree.dir.path()}});
  // Only a.txt is left by now, so the new folder name costs one more read: documents_read keeps a
  // running total over all refreshes.
  EXPECT_EQ(index.documents_read(), 4U);
}

TEST(SearchIndex, WalkStopsAtTheFileLimit) {
  testing::TempDir dir;
  // The `<=` makes one file more than the limit, the smallest number that sets `truncated`.
  for (std::size_t i = 0; i <= kMaxWalkedFiles; ++i) std::ofstream(dir / ("f" + std::to_string(i) + ".bin"));
  SearchIndex index;
  const auto refreshed = index.refresh({{"Many", dir.path()}});
  EXPECT_TRUE(refreshed.truncated);
  EXPECT_EQ(refreshed.indexed, kMaxWalkedFiles);
  // Overlapping folders count a file once.
  testing::TempDir small;
  std::filesystem::create_directories(small / "in");
  std::ofstream(small / "in/x.bin");
  const auto overlap = index.refresh({{"All", small.path()}, {"In", small / "in"}});
  EXPECT_EQ(overlap.indexed, 1U);
  EXPECT_FALSE(overlap.truncated);
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SearchSnippet, Windows) {
  const std::string ten = "0123456789";
  const std::string long_tail(200, 'z');
  struct Case {
    std::string text;
    std::string query;
    std::optional<std::string> snippet;
  };
  // The window keeps up to 35 characters before the match. In the second row 34 a's and the space
  // remain of 51, with an ellipsis at each cut end; in the last, 35 of 40 remain and the text ends
  // with the match, so there is no closing ellipsis. The mango row gets a snippet although neither
  // query word occurs in it: `mapped` shares only its first two letters with `mango`.
  const Case cases[] = {
      {ten + "match here", "match", ten + "match here"},
      {std::string(50, 'a') + " match" + long_tail, "MATCH",
       "\u2026" + std::string(34, 'a') + " match" + std::string(65, 'z') + "\u2026"},
      {"a\n\tb   match", "match", "a b match"},
      {"nothing", "absent words", std::nullopt},
      {"xx mango", "zz mapped", "xx mango"},
      // U+0130 lower-cases to two characters; the window stays on the match.
      {repeated("\u0130", 40) + "target", "target", "\u2026" + repeated("\u0130", 35) + "target"},
  };
  for (const auto& c : cases) EXPECT_EQ(search_snippet(c.text, c.query), c.snippet) << c.text;
}

TEST(PathOrder, ComponentsFirst) {
  PathOrder less;
  // Comparing the paths as plain strings would give the opposite answer, because `-` sorts below
  // `/`.
  EXPECT_TRUE(less("/d/a/b", "/d/a-b"));
  EXPECT_TRUE(less("/d/a", "/d/a/b"));
  EXPECT_FALSE(less("/d/a-b", "/d/a/b"));
}

}  // namespace
}  // namespace vhb::plus
