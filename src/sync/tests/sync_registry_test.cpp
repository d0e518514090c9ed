/*
 * Exercises what sync keeps on disk: the list of shared folders in folders.json, and one base
 * record per peer and folder. Lists and records are saved and loaded through the registry
 * functions, and the files are compared with what Python's json module writes for the same values.
 * A refused list must leave the stored one as it was, and damaged files must load as empty rather
 * than fail. Tests run in a temporary directory of their own, with the state folder inside the
 * app's data folder.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "identity/device_id.hpp"
#include "identity/tests/device_ids.hpp"
#include "sync/sync_registry.hpp"
#include "sync/tests/sync_test_files.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::sync {
namespace {

namespace fs = std::filesystem;
using plus::SyncFolder;
using namespace test;

// Members are initialised in the order declared, and data and state are built from tmp, so this
// order must stay. SetUp does not create state: the first save has to.
struct RegistryFixture : ::testing::Test {
  testing::TempDir tmp;
  fs::path data = tmp / "data";
  fs::path state = data / "sync";
  void SetUp() override {
    fs::create_directories(data);
    fs::create_directories(tmp / "docs");
    fs::create_directories(tmp / "photos");
  }
  // Folds both outcomes into one string, so a test can compare either with a single EXPECT_EQ. A
  // result of "saved" means the list really was written.
  std::string refused(std::vector<SyncFolder> folders) {
    auto saved = save_sync_folders(state, folders);
    if (saved) return "saved";
    return saved.error().display();
  }
};

TEST_F(RegistryFixture, RefusedListsWriteNothing) {
  // A good list goes in first, so that each refusal below has stored content it could damage.
  ASSERT_EQ(refused({{"Docs", tmp / "docs"}}), "saved");
  const std::string before = read_text(state / "folders.json");
  write_text(tmp / "file", "x");
  // Shares the text prefix "sync" with the state folder without being inside it; a check by string
  // prefix alone would wrongly refuse it further down.
  fs::create_directories(data / "sync2");
  fs::create_directories(state / "inner");
  const std::string t = tmp.path().string();
  // A folder clashes when it is the state folder, lies inside it or contains it, which is why
  // data, its parent and / are refused. The path with .. shows that the comparison is made on the
  // resolved place, while the message quotes the path as it was given.
  const struct {
    std::vector<SyncFolder> folders;
    std::string error;
  } cases[] = {
      {{{"Docs", tmp / "docs"}, {"Docs", tmp / "photos"}}, "invalid or duplicate sync folder name: Docs"},
      {{{"a/b", tmp / "docs"}}, "invalid or duplicate sync folder name: a/b"},
      {{{"x", tmp / "missing"}}, t + "/missing is not a folder"},
      {{{"x", tmp / "file"}}, t + "/file is not a folder"},
      {{{"x", data}}, t + "/data contains or is inside the app's own data; choose another folder"},
      {{{"x", tmp.path()}}, t + " contains or is inside the app's own data; choose another folder"},
      {{{"x", state}}, t + "/data/sync contains or is inside the app's own data; choose another folder"},
      {{{"x", state / "inner"}},
       t + "/data/sync/inner contains or is inside the app's own data; choose another folder"},
      {{{"x", data / "sync" / ".." / "sync" / "inner/"}},
       t + "/data/sync/../sync/inner/ contains or is inside the app's own data; choose another folder"},
      {{{"x", fs::path("/")}}, "/ contains or is inside the app's own data; choose another folder"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refused(c.folders), c.error);
    EXPECT_EQ(read_text(state / "folders.json"), before);
  }
  // Beside the state folder, and names that differ in case only.
  EXPECT_EQ(refused({{"Docs", data / "sync2"}, {"docs", tmp / "docs"}}), "saved");
  // The order of the list is kept, and Docs and docs stay two separate names.
  EXPECT_EQ(load_sync_folders(state), (std::vector<SyncFolder>{{"Docs", data / "sync2"}, {"docs", tmp / "docs"}}));
}

TEST_F(RegistryFixture, LetterCaseOfTheStateFolderDoesNotHideIt) {
  // The fixture's state is under data, so Data2 may be shared at first. With data2/sync as the
  // state folder the same path is refused, though on a case-sensitive file system the two are
  // different directories: the comparison ignores letter case.
  fs::create_directories(tmp / "Data2" / "SYNC");
  EXPECT_EQ(refused({{"x", tmp / "Data2"}}), "saved");
  auto upper = save_sync_folders(tmp / "data2" / "sync", {{"x", tmp / "Data2"}});
  ASSERT_FALSE(upper);
}

TEST_F(RegistryFixture, TheFolderListIsWhatPythonWrites) {
  ASSERT_EQ(refused({}), "saved");
  // An empty list is still written out, as a bare pair of brackets.
  EXPECT_EQ(read_text(state / "folders.json"), "[]");
  fs::create_directories(tmp / "caf\xc3\xa9");
  ASSERT_EQ(refused({{"Docs", tmp / "docs"}, {"Fotos \xc3\xa9", tmp / "caf\xc3\xa9"}}), "saved");
  // The file must match byte for byte: two-space indent, é as raw UTF-8 instead of an escape, and
  // no newline at the end.
  const auto python = testing::run_process(
      {testing::kSystemPython, "-c",
       "import json, sys\n"
       "t = sys.argv[1]\n"
       "sys.stdout.write(json.dumps([{'name': 'Docs', 'path': t + '/docs'}, {'name': 'Fotos \\u00e9', 'path': t + "
       "'/caf\\u00e9'}], indent=2, ensure_ascii=False))\n",
       tmp.path().string()});
  ASSERT_EQ(python.exit_code, 0) << python.err;
  EXPECT_EQ(read_text(state / "folders.json"), python.out);
  ASSERT_TRUE(find_sync_folder(state, "Docs"));
  EXPECT_EQ(find_sync_folder(state, "Docs")->path, tmp / "docs");
  // Lookup is by exact name, so docs does not find Docs.
  EXPECT_FALSE(find_sync_folder(state, "docs"));
}

TEST_F(RegistryFixture, UnreadableListsAreEmpty) {
  fs::create_directories(state);
  // One faulty entry empties the whole list. The second text lacks a path and the third gives name
  // twice; the last is an object where a list is expected.
  for (const char* text :
       {"not json", "[{\"name\": \"a\"}]", "[{\"name\": \"a\", \"path\": \"/x\", \"name\": \"b\"}]", "{}"}) {
    write_text(state / "folders.json", text);
    EXPECT_TRUE(load_sync_folders(state).empty()) << text;
    EXPECT_FALSE(find_sync_folder(state, "a")) << text;
  }
  // An entry may also be a plain [name, path] pair, and in the object form key order and unknown
  // keys do not matter.
  write_text(state / "folders.json", "[[\"a\", \"/x\"], {\"path\": \"/y\", \"name\": \"b\", \"extra\": 1}]");
  EXPECT_EQ(load_sync_folders(state), (std::vector<SyncFolder>{{"a", "/x"}, {"b", "/y"}}));
}

TEST_F(RegistryFixture, BaseRecordNamesMatchAnIndependentHash) {
  const auto peer = testing::filled_device_id(7);
  // The separator is a literal of its own because a hex escape takes in as many hex digits as
  // follow: in "\x1fDocs" the D would become part of the escape.
  const std::string text = identity::encode_device_id(peer) + "\x1f" + "Docs";
  ASSERT_EQ(identity::encode_device_id(peer).size(), 31u);
  const auto b3 = testing::run_process({"b3sum", "--no-names"}, text);
  ASSERT_EQ(b3.exit_code, 0) << b3.err;
  // The first 24 hex digits, 12 bytes of the BLAKE3 hash, name the file. Peer and folder name both
  // go into it, so changing either, even the letter case, gives another record.
  EXPECT_EQ(sync_base_path(state, peer, "Docs"), state / ("base-" + b3.out.substr(0, 24) + ".json"));
  EXPECT_NE(sync_base_path(state, peer, "docs"), sync_base_path(state, peer, "Docs"));
  EXPECT_NE(sync_base_path(state, testing::filled_device_id(8), "Docs"), sync_base_path(state, peer, "Docs"));
}

TEST_F(RegistryFixture, BaseRecordsRoundTripAsPythonWritesThem) {
  const auto peer = testing::filled_device_id(1);
  // A peer never synced with has no file yet, and that reads as an empty base, not as an error.
  EXPECT_TRUE(load_sync_base(state, peer, "Docs").empty());
  ASSERT_TRUE(save_sync_base(state, peer, "Docs", {}));
  EXPECT_EQ(read_text(sync_base_path(state, peer, "Docs")), "{}");
  // Given out of order on purpose: the file lists paths by byte value, so a.txt comes first and
  // the name starting with é last.
  const Manifest state_of = {{"b/c.txt", {5, 1'700'000'000, std::string(32, 'a')}},
                             {"a.txt", {0, 0, std::string(32, '0')}},
                             {"\xc3\xa9t\xc3\xa9.txt", {1, 2, std::string(32, 'f')}}};
  ASSERT_TRUE(save_sync_base(state, peer, "Docs", state_of));
  const auto python = testing::run_process(
      {testing::kSystemPython, "-c",
       "import json, sys\n"
       "h = lambda c: c * 32\n"
       "d = {'a.txt': {'size': 0, 'mtime': 0, 'hash': h('0')}, 'b/c.txt': {'size': 5, 'mtime': 1700000000, 'hash': "
       "h('a')}, '\\u00e9t\\u00e9.txt': {'size': 1, 'mtime': 2, 'hash': h('f')}}\n"
       "sys.stdout.write(json.dumps(d, separators=(',', ':'), ensure_ascii=False))\n"});
  ASSERT_EQ(python.exit_code, 0) << python.err;
  EXPECT_EQ(read_text(sync_base_path(state, peer, "Docs")), python.out);
  EXPECT_EQ(load_sync_base(state, peer, "Docs"), state_of);
  // The record is the sole file left, so the second save replaced the first and no temporary file
  // stays behind.
  EXPECT_EQ(names_in(state), std::vector<std::string>{sync_base_path(state, peer, "Docs").filename().string()});
}

// A round reads back the record the round before wrote; it is kept in
// memory only while the file is the very one read or written.
TEST_F(RegistryFixture, ABaseRecordChangedOnDiskIsReadAgain) {
  const auto peer = testing::filled_device_id(2);
  const auto path = sync_base_path(state, peer, "Docs");
  const std::string h(32, 'a');
  const Manifest first = {{"a", {1, 2, h}}};
  ASSERT_TRUE(save_sync_base(state, peer, "Docs", first));
  EXPECT_EQ(load_sync_base(state, peer, "Docs"), first);
  // Rewritten in place by another program, to the same length and an older time.
  const std::string text = read_text(path);
  std::string changed = text;
  // Both strings are 8 characters long, so the file size cannot reveal the change.
  changed.replace(changed.find("\"size\":1"), 8, "\"size\":7");
  ASSERT_EQ(changed.size(), text.size());
  const auto time = fs::last_write_time(path);
  write_text(path, changed);
  // The time moves backwards, so a test for a newer file would miss the edit; a changed time in
  // either direction has to count.
  fs::last_write_time(path, time - std::chrono::seconds(5));
  EXPECT_EQ(load_sync_base(state, peer, "Docs"), (Manifest{{"a", {7, 2, h}}}));
  // Saved again, then removed: nothing is left of it.
  const Manifest second = {{"b", {3, 4, h}}};
  ASSERT_TRUE(save_sync_base(state, peer, "Docs", second));
  EXPECT_EQ(load_sync_base(state, peer, "Docs"), second);
  // The record was just saved and loaded, so a copy in memory that outlived its file would show up
  // here.
  fs::remove(path);
  EXPECT_TRUE(load_sync_base(state, peer, "Docs").empty());
  // Another peer's record of the same folder is its own.
  EXPECT_TRUE(load_sync_base(state, testing::filled_device_id(3), "Docs").empty());
}

TEST_F(RegistryFixture, MalformedBaseRecordsAreEmpty) {
  const auto peer = testing::filled_device_id(1);
  const auto path = sync_base_path(state, peer, "Docs");
  const std::string h(32, 'a');
  // Wrong outer type, negative time, fractional size, missing hash and cut-off text: one bad entry
  // makes the whole record empty.
  for (const std::string& text :
       std::vector<std::string>{"[]", "{\"a\":{\"size\":1,\"mtime\":-1,\"hash\":\"" + h + "\"}}",
                                "{\"a\":{\"size\":1.5,\"mtime\":1,\"hash\":\"" + h + "\"}}",
                                "{\"a\":{\"size\":1,\"mtime\":1}}", "{\"a\":"}) {
    write_text(path, text);
    EXPECT_TRUE(load_sync_base(state, peer, "Docs").empty()) << text;
  }
  // Entries may be [size, mtime, hash] arrays or objects with keys in any order. Unlike a repeated
  // field in the folder list, a repeated path is accepted and the later value stands, so a ends as
  // 5, 6 and not 1, 2.
  write_text(path, "{\"a\":[1,2,\"" + h + "\"],\"b\":{\"hash\":\"" + h +
                       "\",\"mtime\":3,\"size\":4,\"x\":0},\"a\":[5,6,\"" + h + "\"]}");
  EXPECT_EQ(load_sync_base(state, peer, "Docs"), (Manifest{{"a", {5, 6, h}}, {"b", {4, 3, h}}}));
}

}  // namespace
}  // namespace vhb::sync
