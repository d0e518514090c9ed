/*
 * Runs the snippet store against a real snippets.json in a temporary directory. The fixture's
 * load() hands out the stores and gives them a clock that moves only when a test sets it, so
 * timestamps can be compared exactly. Results are read three ways: snapshot() includes tombstones,
 * list() leaves them out, and the file shows what was written. A second load() from the same
 * directory stands for a restart.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "codec/text.hpp"
#include "plus/snippet_store.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::plus {
namespace {

using testing::read_file;
using testing::write_file;

// Global because the store is given a plain function as its clock. SetUp puts the value back
// before each test, so one that moves it does not disturb the next.
std::uint64_t clock_value = 1'000'000;
std::uint64_t test_clock() { return clock_value; }

struct StoreFixture : ::testing::Test {
  testing::TempDir dir;
  // The clock goes in after the file has been read, so reading does not depend on clock_value.
  std::shared_ptr<SnippetStore> load() {
    auto store = SnippetStore::load(dir.path());
    store->set_clock(test_clock);
    return store;
  }
  std::filesystem::path file() const { return dir / "snippets.json"; }
  void SetUp() override { clock_value = 1'000'000; }
};

// A failure is recorded with its message but does not stop the test: the caller goes on with T{},
// which is false for remove() and 0 for merge().
template <class T>
T must(session::ExtendedResult<T> result) {
  EXPECT_TRUE(result) << (result ? std::string() : result.error().display());
  return result ? *result : T{};
}

std::vector<std::string> ids(const std::vector<Snippet>& snippets) {
  std::vector<std::string> out;
  for (const auto& s : snippets) out.push_back(s.id);
  return out;
}

TEST_F(StoreFixture, LoadingTable) {
  // A bad entry costs only itself: the id b_c is refused while its neighbour a loads. Content that
  // is not exactly one array, such as an object or an array followed by x, gives an empty store. A
  // missing or negative updated, or a repeated key, also leaves nothing.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"{}", {}},
      {"not json", {}},
      {R"([{"id":"a","title":"","text":"x","updated":1}])", {"a"}},
      {R"([{"id":"a","title":"","text":"x","updated":1},{"id":"b_c","title":"","text":"x","updated":1}])", {"a"}},
      {R"([{"id":"a","title":"t1","text":"x","updated":1,"extra":[1]},{"id":"a","title":"t2","text":"x","updated":2}])",
       {"a"}},
      {R"([{"id":"a","title":"","text":"x"}])", {}},
      {R"([{"id":"a","id":"b","title":"","text":"x","updated":1}])", {}},
      {R"([{"id":"a","title":"","text":"x","updated":1}] x)", {}},
      {R"([{"id":"a","title":"","text":"x","updated":-1}])", {}},
  };
  for (const auto& [content, expected] : cases) {
    write_file(file(), content);
    auto store = load();
    EXPECT_EQ(ids(store->snapshot()), expected) << content;
    // Loading does not write, so content the store could not use is still on disk afterwards.
    EXPECT_EQ(read_file(file()), content) << "left untouched";
  }
  // Entries sharing an id collapse into one, here the one with updated 2. A missing deleted key
  // reads as false.
  write_file(file(),
             R"([{"id":"a","title":"t1","text":"x","updated":1},{"id":"a","title":"t2","text":"x","updated":2}])");
  EXPECT_EQ(load()->snapshot().at(0).title, "t2");
  EXPECT_FALSE(load()->snapshot().at(0).deleted);
}

TEST_F(StoreFixture, SaveRules) {
  auto store = load();
  const std::string refusal = "a snippet needs 1 byte to 32 KiB of text";
  // Blank, empty, and one byte over the limit; the save of exactly kMaxSnippetTextBytes below
  // shows that the limit itself is allowed.
  for (const auto& text : {std::string(" \n\t "), std::string(), std::string(kMaxSnippetTextBytes + 1, 'x')}) {
    auto saved = store->save(std::nullopt, "t", text);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display(), refusal);
  }
  // A refused save must not even create the file.
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(store->save(std::nullopt, "t", std::string(kMaxSnippetTextBytes, 'x')));
  // An overlong title is cut, not refused: 130 characters become 120. An id made by the store has
  // 24 characters.
  auto long_title = store->save(std::nullopt, std::string(130, 'T'), "body");
  ASSERT_TRUE(long_title);
  EXPECT_EQ(long_title->title, std::string(120, 'T'));
  EXPECT_EQ(long_title->id.size(), 24U);
  // Control characters are removed from the title without leaving a space, while the text keeps
  // its outer spaces.
  EXPECT_EQ(store->save(std::nullopt, "a\nb\tc\x7f", " body ")->title, "abc");
  EXPECT_EQ(store->save(std::nullopt, "", " body ")->text, " body ");
  auto bad = store->save(std::string("a b"), "t", "body");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "invalid snippet");
  // The clock stands still: each change still moves `updated` on.
  auto first = store->save(std::string("same"), "t", "one");
  auto second = store->save(std::string("same"), "t", "two");
  EXPECT_EQ(second->updated, first->updated + 1);
  // The third save still lands one above the second. If updated could fall, the newer edit would
  // lose to an older copy in merge().
  clock_value = 5;  // the clock went back
  EXPECT_EQ(store->save(std::string("same"), "t", "three")->updated, first->updated + 2);
}

TEST_F(StoreFixture, LiveLimitAppliesToMadeIdsOnly) {
  std::string content = "[";
  // Braces are doubled because fmt reads single ones as placeholders.
  for (std::size_t i = 0; i < kMaxLiveSnippets; ++i)
    content += fmt::format("{}{{\"id\":\"s{}\",\"title\":\"\",\"text\":\"x\",\"updated\":1}}", i ? "," : "", i);
  content += R"(,{"id":"dead","title":"","text":"","updated":1,"deleted":true}])";
  write_file(file(), content);
  auto store = load();
  auto refused = store->save(std::nullopt, "t", "body");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "too many snippets");
  EXPECT_TRUE(store->save(std::string("given-id"), "t", "body"));
  // The given id took the store to one above the limit. Removing one snippet brings it back to the
  // limit, which is still full; only the second removal makes room for a made id.
  ASSERT_TRUE(must(store->remove("s1")));
  ASSERT_TRUE(must(store->remove("s2")));
  EXPECT_TRUE(store->save(std::nullopt, "t", "body"));
}

TEST_F(StoreFixture, DeleteLeavesATombstone) {
  auto store = load();
  // Removing an unknown id is no error: it answers false and writes nothing.
  EXPECT_FALSE(must(store->remove("nothing")));
  EXPECT_FALSE(std::filesystem::exists(file()));
  const auto saved = must(store->save(std::string("x"), "title", "text"));
  EXPECT_TRUE(must(store->remove("x")));
  const auto tomb = store->snapshot().at(0);
  // The tombstone keeps the title but drops the text, and its time is one above the save because
  // the clock has not moved.
  EXPECT_EQ(tomb, (Snippet{"x", "title", "", saved.updated + 1, true}));
  EXPECT_TRUE(store->list().empty());
  // Removing a tombstone again still answers true and moves its time on once more.
  EXPECT_TRUE(must(store->remove("x")));
  EXPECT_EQ(store->snapshot().at(0).updated, saved.updated + 2);
  // A save brings it back.
  EXPECT_FALSE(store->save(std::string("x"), "t", "again")->deleted);
  EXPECT_EQ(load()->list().size(), 1U);
}

TEST_F(StoreFixture, MergeTable) {
  const Snippet stored{"k", "t", "abc", 100, false};
  struct Case {
    Snippet incoming;
    std::uint64_t changed;
  };
  // The time decides first, then deletion, then text length. The last two rows are newer than the
  // stored snippet or unrivalled, yet are refused for their form: an id with a space, and a title
  // of 121 characters, which merge() does not cut as save() does.
  const Case cases[] = {
      {{"k", "t", "", 100, true}, 1},        // a deletion wins at the same time
      {{"k", "t", "abcd", 100, false}, 1},   // the longer text wins
      {{"k", "t", "xyz", 100, false}, 0},    // a full tie keeps the stored one
      {{"k", "t", "a", 101, false}, 1},      // newer wins
      {{"k", "t", "abcdef", 99, false}, 0},  // older loses
      {{"new", "t", "a", 1, false}, 1},
      {{"bad id", "t", "a", 500, false}, 0},
      {{"k", std::string(121, 't'), "a", 500, false}, 0},
  };
  for (const auto& c : cases) {
    // The first removal lets each case start with only the stored snippet. The second makes the
    // file's existence tell whether the incoming merge wrote: one that changes nothing must not.
    std::filesystem::remove(file());
    auto store = load();
    ASSERT_TRUE(store->merge({stored}));
    std::filesystem::remove(file());
    EXPECT_EQ(must(store->merge({c.incoming})), c.changed) << c.incoming.id << c.incoming.text;
    EXPECT_EQ(std::filesystem::exists(file()), c.changed > 0);
  }
}

TEST_F(StoreFixture, ListOrderAndOldTombstones) {
  auto store = load();
  // Times are in milliseconds, 86'400'000 to a day. With the clock at day 100 the tombstones date
  // from day 9 and day 11, so they are 91 and 89 days old.
  clock_value = 100ULL * 86'400'000;
  const std::uint64_t old = clock_value - 91ULL * 86'400'000;
  ASSERT_TRUE(store->merge({{"b", "", "x", 5, false},
                            {"a", "", "x", 5, false},
                            {"c", "", "x", 9, false},
                            {"gone", "", "", old, true},
                            {"kept", "", "", clock_value - 89ULL * 86'400'000, true}}));
  // Newest first, and equal times fall back to the id: c has 9, a and b both have 5.
  EXPECT_EQ(ids(store->list()), (std::vector<std::string>{"c", "a", "b"}));
  // The snapshot is in id order and still holds the 91-day tombstone; after a reload it is gone,
  // while the 89-day one remains.
  EXPECT_EQ(ids(store->snapshot()), (std::vector<std::string>{"a", "b", "c", "gone", "kept"}));
  EXPECT_EQ(ids(load()->snapshot()), (std::vector<std::string>{"a", "b", "c", "kept"}));
}

TEST_F(StoreFixture, FileIsPythonsPrettyJson) {
  auto store = load();
  // Mixes characters that JSON must escape with ones that must stay raw, such as U+2028 and
  // Korean. The largest 64-bit time would change if it passed through a double.
  ASSERT_TRUE(store->merge({{"b", "제목 \"q\"", "line\nnext\ttab \\ \x01 \u2028 é", 1'700'000'000'123, false},
                            {"a", "", "", 18446744073709551615ULL, true}}));
  const auto written = read_file(file());
  // Python parses the file and prints it again, so equality pins indentation and escaping byte for
  // byte. Its dicts keep the order they read, so key order is pinned separately by the starts_with
  // check.
  const auto python =
      testing::run_process({testing::kSystemPython, "-c",
                            "import json,sys; d=json.load(open(sys.argv[1], encoding='utf-8'));"
                            "sys.stdout.buffer.write(json.dumps(d, indent=2, ensure_ascii=False).encode('utf-8'))",
                            file().string()});
  ASSERT_EQ(python.exit_code, 0) << python.err;
  EXPECT_EQ(written, python.out);
  EXPECT_EQ(snippets_file_text({}), "[]");
  EXPECT_TRUE(written.starts_with("[\n  {\n    \"id\": \"a\",\n    \"title\": \"\",\n"));
  EXPECT_EQ(load()->snapshot(), store->snapshot());
}

TEST_F(StoreFixture, WriteFailureIsAnIoErrorAndTheNextWriteCatchesUp) {
  auto store = load();
  ASSERT_TRUE(store->save(std::string("a"), "t", "first"));
  // A directory in the file's place: the rename over it fails.
  std::filesystem::remove(file());
  std::filesystem::create_directory(file());
  auto failed = store->save(std::string("a"), "t", "second");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().display().starts_with("io: ")) << failed.error().display();
  // A failed write is not rolled back: the caller gets an error, yet the new text is already in
  // memory.
  EXPECT_EQ(store->snapshot().at(0).text, "second");
  std::filesystem::remove(file());
  // Merging an unrelated snippet writes the whole store, which carries the earlier unsaved text to
  // disk.
  EXPECT_TRUE(must(store->merge({{"b", "", "x", 1, false}})) == 1);
  EXPECT_NE(read_file(file()).find("second"), std::string::npos);
}

}  // namespace
}  // namespace vhb::plus
