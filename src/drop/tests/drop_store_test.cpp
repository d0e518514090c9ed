/*
 * Runs the store on a temporary folder under a clock that the tests move by hand, so expiry can be
 * checked to the second. The tests compare three things that must agree after an operation: the
 * list in memory, index.json and the stored files. Opening a second store on the same root shows
 * what was really saved. The last two tests check the error texts and the path comparison without
 * a store.
 */
#include "drop/drop_store.hpp"

#include <gtest/gtest.h>

#include "identity/tests/device_ids.hpp"
#include "rt/clock.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::drop {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kStart = 1'700'000'000;

// Gives each test its own folder and a clock standing at kStart. Time passes only through
// clock_.advance.
class DropStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(kStart))); }
  std::filesystem::path root() const { return tmp_ / "my-drop"; }
  // Each call loads a new store from the same root. A failed open is reported as a test failure
  // and gives null.
  std::shared_ptr<DropStore> open() {
    auto s = open_drop_store(root());
    EXPECT_TRUE(s) << s.error().display();
    return s ? *s : nullptr;
  }
  // Plays the receiver: add_drop_file registers a file that already lies in "files", so the file
  // has to be written first.
  std::filesystem::path received(const std::string& name, const std::string& content = "data") {
    const auto p = root() / "files" / name;
    testing::write_file(p, content);
    return p;
  }

  testing::TempDir tmp_;
  rt::TestClock clock_;
  // Must stay below clock_: members are built in order of declaration and destroyed in reverse, so
  // the clock outlives its use here.
  rt::ScopedClock scoped_{clock_};
};

TEST_F(DropStoreTest, OpeningCreatesTheFolderButNoIndex) {
  auto store = open();
  EXPECT_TRUE(std::filesystem::is_directory(root() / "files"));
  // Opening saves only if the purge removed something, so a new store has no index yet. The
  // partial folder is likewise just a path here; opening does not create it.
  EXPECT_FALSE(std::filesystem::exists(root() / "index.json"));
  EXPECT_FALSE(std::filesystem::exists(root() / "partial"));
  EXPECT_EQ(store->drop_files_dir(), root() / "files");
  EXPECT_EQ(store->drop_partial_dir(), root() / "partial");
  EXPECT_TRUE(store->list_drop_items().empty());
  testing::write_file(root() / "index.json", "[]");
  EXPECT_TRUE(open()->list_drop_items().empty());
}

TEST_F(DropStoreTest, BadIndexFailsTheOpen) {
  // No store has been opened yet, so the test creates the root itself to hold the index.
  std::filesystem::create_directories(root());
  testing::write_file(root() / "index.json", "[{");
  auto s = open_drop_store(root());
  ASSERT_FALSE(s);
  // 14 is the length of "invalid item: ", the prefix put before the message of the index reader.
  EXPECT_EQ(s.error().display().substr(0, 14), "invalid item: ");
  EXPECT_NE(s.error().display().find(" at line 1 column"), std::string::npos);
  testing::write_file(root() / "index.json",
                      R"([{"id":"a","name":"n","content":{"kind":"text","text":"t"},"created_at":1}])");
  auto missing = open_drop_store(root());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "invalid item: missing field `expires_at` at line 1 column 74");
  EXPECT_EQ(missing.error().kind(), DropError::Kind::invalid);
}

TEST_F(DropStoreTest, ExpiredItemsGoAtOpenWithTheirFiles) {
  {
    auto store = open();
    ASSERT_TRUE(store->add_drop_text("short", std::nullopt, 60));
    ASSERT_TRUE(store->add_drop_file(received("old.bin"), testing::filled_device_id(1), 60));
    ASSERT_TRUE(store->add_drop_text("long", std::nullopt, 3600));
  }
  clock_.advance(60s);  // exactly at expires_at: expired
  auto store = open();
  const auto items = store->list_drop_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "long");
  EXPECT_FALSE(std::filesystem::exists(root() / "files" / "old.bin"));
  // Reads the file itself: the purge at open must also have saved the shorter list.
  EXPECT_EQ(read_drop_index(testing::read_file(root() / "index.json"))->size(), 1u);
}

TEST_F(DropStoreTest, LifetimesAreClamped) {
  struct Case {
    std::uint64_t ttl, lifetime;
  };
  // Values on and next to both bounds. UINT64_MAX shows that the clamp comes before the addition
  // to the current time, which would otherwise wrap.
  const Case cases[] = {
      {0, 60}, {59, 60}, {60, 60}, {61, 61}, {2'592'000, 2'592'000}, {10'000'000, 2'592'000}, {UINT64_MAX, 2'592'000}};
  auto store = open();
  for (const auto& c : cases) {
    auto item = store->add_drop_text("t", std::nullopt, c.ttl);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->created_at, static_cast<std::uint64_t>(kStart));
    EXPECT_EQ(item->expires_at - item->created_at, c.lifetime) << c.ttl;
    EXPECT_EQ(clamp_drop_ttl(c.ttl), c.lifetime);
  }
}

TEST_F(DropStoreTest, TextLimitsAndNames) {
  auto store = open();
  EXPECT_TRUE(store->add_drop_text(std::string(262'144, 'a'), std::nullopt, 60));
  // Just outside both ends of the range: no bytes, and one more than the 262,144 accepted above.
  for (const std::string& bad : {std::string(), std::string(262'145, 'a')}) {
    auto r = store->add_drop_text(bad, std::nullopt, 60);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "invalid item: text length out of range");
  }
  struct Case {
    std::string text, name;
  };
  std::string hangul100;
  // Each syllable takes three bytes in UTF-8, so a name of 60 characters is the first 180 bytes. A
  // cut at 60 bytes would leave 20 syllables.
  for (int i = 0; i < 100; ++i) hangul100 += "\uD55C";
  const Case cases[] = {
      {"first\r\nsecond", "first"},
      {"first\nsecond", "first"},
      {"\nsecond", ""},
      {"no line feed\r", "no line feed\r"},
      {"first\r\r\nsecond", "first\r"},
      {std::string(100, 'x'), std::string(60, 'x')},
      {hangul100, hangul100.substr(0, 180)},
  };
  for (const auto& c : cases) {
    auto item = store->add_drop_text(c.text, testing::filled_device_id(2), 60);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->name, c.name);
    // Only the name is shortened; the content keeps the whole text, line ends included.
    EXPECT_EQ(std::get<DropContent::Text>(item->content.value).text, c.text);
    EXPECT_EQ(item->from_device, testing::filled_device_id(2));
  }
}

TEST_F(DropStoreTest, NewItemsComeFirstWithRandomHexIds) {
  auto store = open();
  auto a = store->add_drop_text("a", std::nullopt, 60);
  auto b = store->add_drop_text("b", std::nullopt, 60);
  const auto items = store->list_drop_items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, "b");
  EXPECT_EQ(items[1].name, "a");
  for (const auto& i : items) {
    ASSERT_EQ(i.id.size(), 16u);
    EXPECT_EQ(i.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_NE(a->id, b->id);
  // The index holds the list in the same order and reads back to it.
  EXPECT_EQ(*read_drop_index(testing::read_file(root() / "index.json")), items);
  // The clock has not moved, so the purge at open drops nothing and the lists must be equal.
  EXPECT_EQ(open()->list_drop_items(), items);
}

TEST_F(DropStoreTest, LinksAreStoredCheckedAndNamedByTheCheckedForm) {
  auto store = open();
  // The leading space and the capitals in the host show that the stored link is the checked form
  // and not the input.
  auto item = store->add_drop_url(" https://Example.COM/x", std::nullopt, 60);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->name, "https://example.com/x");
  EXPECT_EQ(std::get<DropContent::Url>(item->content.value).url, "https://example.com/x");
  auto refused = store->add_drop_url("ftp://example.com", std::nullopt, 60);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "invalid item: only http and https links can be opened (got ftp)");
}

TEST_F(DropStoreTest, FivehundredItemsAtMost) {
  auto store = open();
  for (std::size_t i = 0; i < kDropItemLimit; ++i) {
    // Only item 0 lives for 60 s. The others outlast the advance below, so exactly one place comes
    // free.
    ASSERT_TRUE(store->add_drop_text("item " + std::to_string(i), std::nullopt, i == 0 ? 60 : 3600));
  }
  const auto index_before = testing::read_file(root() / "index.json");
  auto full = store->add_drop_text("one more", std::nullopt, 60);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().display(), "Ra Ruda is full (500 items); remove some first");
  EXPECT_EQ(store->list_drop_items().size(), kDropItemLimit);
  // Nothing had expired, so the refused add leaves the index as it was.
  EXPECT_EQ(testing::read_file(root() / "index.json"), index_before);
  // A full store deletes the offered file.
  const auto offered = received("offered.bin");
  EXPECT_EQ(store->add_drop_file(offered, std::nullopt, 60).error().kind(), DropError::Kind::full);
  EXPECT_FALSE(std::filesystem::exists(offered));
  // Once the first item has expired, it makes room.
  clock_.advance(60s);
  // The add itself purges item 0, which leaves 499, and the new item makes 500 again. As the list
  // is newest first, item 1 is now the last.
  auto added = store->add_drop_text("after expiry", std::nullopt, 60);
  ASSERT_TRUE(added);
  const auto items = store->list_drop_items();
  EXPECT_EQ(items.size(), kDropItemLimit);
  EXPECT_EQ(items.front().name, "after expiry");
  EXPECT_EQ(items.back().name, "item 1");
}

TEST_F(DropStoreTest, FilesMustLieInsideTheFilesFolder) {
  auto store = open();
  const auto inside = received("report.pdf", "12345");
  auto item = store->add_drop_file(inside, testing::filled_device_id(3), 600);
  ASSERT_TRUE(item) << item.error().display();
  EXPECT_EQ(item->name, "report.pdf");
  const auto& file = std::get<DropContent::File>(item->content.value);
  EXPECT_EQ(file.size, 5u);
  // The item keeps the resolved path, which differs from the given one if the temporary folder is
  // reached through a link.
  EXPECT_EQ(file.path, std::filesystem::canonical(inside));

  testing::write_file(tmp_ / "outside.txt", "x");
  std::filesystem::create_symlink(tmp_ / "outside.txt", root() / "files" / "link.txt");
  // Four ways to miss the folder: a path plainly outside, one that climbs out with "..", a link
  // inside whose target is outside, and the folder itself, which path_is_within alone would
  // accept.
  const std::filesystem::path outside_cases[] = {
      tmp_ / "outside.txt",
      root() / "files" / ".." / ".." / "outside.txt",
      root() / "files" / "link.txt",
      root() / "files",
  };
  for (const auto& p : outside_cases) {
    auto r = store->add_drop_file(p, std::nullopt, 60);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().display(), "invalid item: file is outside the drop folder") << p;
  }
  // A refused path is not deleted, unlike a file offered to a full store.
  EXPECT_TRUE(std::filesystem::exists(tmp_ / "outside.txt"));
  // Resolving a missing file fails before its place is compared, hence io and not invalid.
  auto missing = store->add_drop_file(root() / "files" / "missing", std::nullopt, 60);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), DropError::Kind::io);
  EXPECT_EQ(missing.error().display(), "io: No such file or directory");
}

TEST_F(DropStoreTest, Deleting) {
  auto store = open();
  EXPECT_EQ(store->delete_drop_item("0000000000000000").error().display(), "not found");
  auto file_item = store->add_drop_file(received("a.bin"), std::nullopt, 600);
  auto text_item = store->add_drop_text("t", std::nullopt, 600);
  auto removed = store->delete_drop_item(file_item->id);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, *file_item);
  EXPECT_FALSE(std::filesystem::exists(root() / "files" / "a.bin"));
  // The item comparison covers each field, so the text item must have come through the other
  // deletion unchanged.
  EXPECT_EQ(store->list_drop_items(), std::vector<DropItem>{*text_item});
  // A file item whose file is already gone still goes.
  auto gone = store->add_drop_file(received("b.bin"), std::nullopt, 600);
  std::filesystem::remove(root() / "files" / "b.bin");
  EXPECT_TRUE(store->delete_drop_item(gone->id));
  // Both file items are gone from the index too, which leaves the text item.
  EXPECT_EQ(read_drop_index(testing::read_file(root() / "index.json"))->size(), 1u);
}

TEST_F(DropStoreTest, PurgeRemovesWhatHasExpired) {
  auto store = open();
  ASSERT_TRUE(store->add_drop_text("a", std::nullopt, 60));
  ASSERT_TRUE(store->add_drop_text("b", std::nullopt, 120));
  // A purge with nothing to remove succeeds with a count of 0.
  EXPECT_EQ(*store->purge_expired_drop_items(), 0u);
  clock_.advance(60s);
  // At 60 s the first item is exactly at its expires_at and goes, while the second has 60 s left.
  EXPECT_EQ(*store->purge_expired_drop_items(), 1u);
  EXPECT_EQ(store->list_drop_items().size(), 1u);
  clock_.advance(1h);
  EXPECT_EQ(*store->purge_expired_drop_items(), 1u);
  // The emptied list is written as "[]"; the index file is not removed.
  EXPECT_EQ(testing::read_file(root() / "index.json"), "[]");
}

// An index is only a file on disk: a stored path that leads out of "files"
// (edited by hand, or planted) is never deleted when its item goes.
TEST_F(DropStoreTest, PathsFromTheIndexAreCheckedBeforeDeleting) {
  const auto victim = tmp_ / "precious.txt";
  testing::write_file(victim, "keep me");
  std::filesystem::create_directories(root() / "files" / "sub");
  // This link leads from "files" back to the temporary folder, so files/escape/precious.txt is the
  // victim itself.
  std::filesystem::create_directory_symlink(tmp_.path(), root() / "files" / "escape");
  // All four paths name the same file: directly, through ".." from "files", through ".." from a
  // subfolder, and through the link.
  const std::filesystem::path planted[] = {
      victim,
      root() / "files" / ".." / ".." / "precious.txt",
      root() / "files" / "sub" / ".." / ".." / ".." / "precious.txt",
      root() / "files" / "escape" / "precious.txt",
  };
  std::vector<DropItem> items;
  for (std::size_t i = 0; i < std::size(planted); ++i) {
    // Odd items expired long ago and go in the purge at open; even ones live until kStart + 600
    // and go through delete_drop_item, so both routes to remove_stored_file are covered. Fourteen
    // zeros and a number from 10 to 13 make ids of the usual 16 characters.
    items.push_back(DropItem{"00000000000000" + std::to_string(10 + i), "x",
                             DropContent{DropContent::File{planted[i], 7}}, std::nullopt, 1,
                             i % 2 ? 2 : static_cast<std::uint64_t>(kStart + 600)});
  }
  // The index is written directly because add_drop_file would refuse these paths.
  testing::write_file(root() / "index.json", write_drop_index(items));
  auto store = open();  // the expired ones are purged here
  // The loop runs over a copy of the list, so deleting from the store does not disturb it.
  for (const auto& item : store->list_drop_items()) ASSERT_TRUE(store->delete_drop_item(item.id));
  EXPECT_TRUE(store->list_drop_items().empty());
  EXPECT_EQ(testing::read_file(victim), "keep me");
  // Inside the folder, deleting works as before.
  auto ok = store->add_drop_file(received("sub/inner.bin"), std::nullopt, 60);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(store->delete_drop_item(ok->id));
  EXPECT_FALSE(std::filesystem::exists(root() / "files" / "sub" / "inner.bin"));
}

TEST(DropError, Texts) {
  EXPECT_EQ(DropError::io(std::make_error_code(std::errc::permission_denied)).display(), "io: Permission denied");
  EXPECT_EQ(DropError::invalid("x").display(), "invalid item: x");
  EXPECT_EQ(DropError::not_found().display(), "not found");
  EXPECT_EQ(DropError::full().display(), "Ra Ruda is full (500 items); remove some first");
  EXPECT_EQ(DropError::session("closed").display(), "session: closed");
  EXPECT_EQ(DropError::transfer("cancelled").display(), "transfer: cancelled");
  // The fmt formatter must give the same text as display().
  EXPECT_EQ(fmt::format("{}", DropError::not_found()), "not found");
}

TEST(DropPaths, WithinComparesWholeComponents) {
  EXPECT_TRUE(path_is_within("/a/files/x", "/a/files"));
  // A folder counts as within itself, which is why add_drop_file tests for equality separately.
  EXPECT_TRUE(path_is_within("/a/files", "/a/files"));
  // The text "/a/files2/x" begins with "/a/files", but the component files2 is not files;
  // comparing plain prefixes would accept it.
  EXPECT_FALSE(path_is_within("/a/files2/x", "/a/files"));
  EXPECT_FALSE(path_is_within("/a", "/a/files"));
  EXPECT_FALSE(path_is_within("/b/files/x", "/a/files"));
}

}  // namespace
}  // namespace vhb::drop
