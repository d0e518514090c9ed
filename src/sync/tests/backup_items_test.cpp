/*
 * Checks how backup items are found, keyed, named and remembered. File names pass a media filter,
 * a folder walk turns matches into sorted items, and each item's key comes from its name, size and
 * time. Those keys are strings of the kind the index file keeps as a JSON array between runs. The
 * tests work on real files in a temporary folder and compare keys with the external b3sum program.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "identity/tests/device_ids.hpp"
#include "sync/backup_items.hpp"
#include "sync/tests/sync_test_files.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::sync {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Leaves the access time alone and stamps a link itself, not its target. Negative seconds give a
// time before 1970.
void touch_at(const fs::path& p, std::int64_t seconds) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(BackupItemsTest, KeysMatchAnIndependentHash) {
  // The hashed text is name, size and time in decimal, joined by the byte 0x1f. The key is the
  // first 32 hex digits of its BLAKE3 hash, so 16 of the 32 bytes.
  const std::string text = std::string("IMG_1.jpg") + '\x1f' + "1234" + '\x1f' + "0";
  const auto b3 = testing::run_process({"b3sum", "--no-names"}, text);
  ASSERT_EQ(b3.exit_code, 0) << b3.err;
  EXPECT_EQ(backup_item_key("IMG_1.jpg", 1234, 0), b3.out.substr(0, 32));
  EXPECT_NE(backup_item_key("IMG_1.jpg", 1234, 1), backup_item_key("IMG_1.jpg", 1234, 0));
  EXPECT_NE(backup_item_key("IMG_2.jpg", 1234, 0), backup_item_key("IMG_1.jpg", 1234, 0));
}

TEST(BackupItemsTest, TheMediaFilter) {
  // Only the last extension counts, in any letter case: i.tar.mp4 passes and h.jpg.zip does not. A
  // bare "jpg" or a trailing dot has no extension to match.
  const struct {
    const char* name;
    bool media;
  } cases[] = {{"a.jpg", true},  {"a.JPEG", true},     {"b.HeIc", true},    {"c.3gp", true},
               {"d.webm", true}, {"e.dng", true},      {"f.txt", false},    {"g.", false},
               {"jpg", false},   {"h.jpg.zip", false}, {"i.tar.mp4", true}, {"j.mp3", false}};
  for (const auto& c : cases) EXPECT_EQ(is_backup_media_name(c.name), c.media) << c.name;
}

TEST(BackupItemsTest, ListingSkipsDotNamesAndLinksAndSortsByTimeThenName) {
  testing::TempDir root;
  write_text(root / "b.jpg", "bb");
  write_text(root / "a.png", "a");
  write_text(root / "sub" / "c.mov", "ccc");
  write_text(root / "sub" / "same.jpg", "s");
  write_text(root / "other" / "same.jpg", "s");
  write_text(root / ".hidden" / "x.jpg", "x");
  write_text(root / ".jpg", "x");
  write_text(root / "notes.txt", "x");
  fs::create_symlink(root / "b.jpg", root / "link.jpg");
  fs::create_directory_symlink(root / "sub", root / "linkdir");
  // Times are set after the writes, since writing would reset them. The tie at 100 is settled by
  // name, and c.mov at 50 comes first although it lies in a subfolder.
  touch_at(root / "b.jpg", 100);
  touch_at(root / "a.png", 100);
  touch_at(root / "sub" / "c.mov", 50);
  touch_at(root / "sub" / "same.jpg", 200);
  touch_at(root / "other" / "same.jpg", 200);
  const auto items = list_backup_items(root.path());
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.name + "@" + std::to_string(item.modified));
  EXPECT_EQ(names, (std::vector<std::string>{"c.mov@50", "a.png@100", "b.jpg@100", "same.jpg@200", "same.jpg@200"}));
  // The folder is not part of the key: both files have the same name, one byte and time 200, so
  // they count as the same item.
  EXPECT_EQ(items[3].key, items[4].key);
  EXPECT_EQ(items[0], (BackupItem{backup_item_key("c.mov", 3, 50), "c.mov", 3, 50, root / "sub" / "c.mov"}));
  EXPECT_TRUE(list_backup_items(root / "missing").empty());

  touch_at(root / "a.png", -5);
  EXPECT_EQ(backup_item_for_path(root / "a.png")->modified, 0u);
  EXPECT_FALSE(backup_item_for_path(root / "sub"));
  EXPECT_FALSE(backup_item_for_path(root / "link.jpg"));
}

TEST(BackupItemsTest, DeviceFolderNames) {
  identity::DeviceInfo device;
  device.device_id = testing::filled_device_id(0x42);
  std::string id = identity::encode_device_id(device.device_id);
  // Characters 0 to 4 and 6 of the encoded id; the one at index 5 is left out.
  const std::string six = id.substr(0, 5) + id.substr(6, 1);
  const struct {
    std::string name;
    std::string folder;
  } cases[] = {
      {"Phone", "Phone (" + six + ")"},
      {" .Tablet. ", "Tablet (" + six + ")"},
      {" . Tablet . ", " Tablet  (" + six + ")"},  // white space that becomes an end stays
      {"  ...  ", six},
      {"", six},
      {"a:b/c\\d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j (" + six + ")"},
      {"tab\there\x01", "tab_here_ (" + six + ")"},
      {"caf\xc3\xa9\xc2\x85", "caf\xc3\xa9_ (" + six + ")"},
  };
  for (const auto& c : cases) {
    device.device_name = c.name;
    EXPECT_EQ(backup_folder_name(device), c.folder) << c.name;
  }
}

TEST(BackupItemsTest, TheIndexFile) {
  testing::TempDir dir;
  const fs::path index = dir / ".vhb-backup-index.json";
  EXPECT_TRUE(load_backup_index(index).empty());
  // Anything but one complete array of strings loads as an empty index, just as a missing file
  // does.
  for (const char* text : {"", "{}", "[1]", "[\"a\"] x", "[\"a\","}) {
    write_text(index, text);
    EXPECT_TRUE(load_backup_index(index).empty()) << text;
  }
  write_text(index, " [\"b\", \"a\", \"b\"]\n");
  EXPECT_EQ(load_backup_index(index), (BackupIndex{"a", "b"}));
  ASSERT_TRUE(save_backup_index(index, {}));
  EXPECT_EQ(read_text(index), "[]");
  // Keys are written in sorted order with quotes escaped, and no temporary file may stay beside
  // the index.
  ASSERT_TRUE(save_backup_index(index, {"ff", "00", "a\"b"}));
  EXPECT_EQ(read_text(index), "[\"00\",\"a\\\"b\",\"ff\"]");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".vhb-backup-index.json"});
}

}  // namespace
}  // namespace vhb::sync
