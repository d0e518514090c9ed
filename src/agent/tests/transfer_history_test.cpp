// The transfer history against real files in a temporary folder, under the
// test clock: what it reads, keeps, finds and writes, and what a failed
// write leaves alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <fstream>
#include <future>
#include <latch>

#include "agent/transfer_history.hpp"
#include "codec/api.hpp"
#include "identity/tests/device_ids.hpp"
#include "log/capture.hpp"
#include "testing/child_process.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::agent {
namespace {

namespace fs = std::filesystem;
using transfer::HistoryFile;
using transfer::TransferDirection;
using transfer::TransferRecord;
using transfer::TransferStatus;

// Seconds since the epoch. The fixture sets the test clock to this moment, so a record's age is
// plain arithmetic and does not depend on the day of the run.
constexpr std::uint64_t kNow = 1'800'000'000;
constexpr std::uint64_t kDay = 86'400;

// The count is taken before the list is moved into the record; the other way round it would be
// zero.
TransferRecord make_record(std::string id, std::uint64_t finished_at, std::vector<HistoryFile> files = {}) {
  TransferRecord r;
  r.id = std::move(id);
  r.transfer_id = "t-" + r.id;
  r.direction = TransferDirection::receive;
  r.peer = testing::filled_device_id(1);
  r.peer_name = "Phone";
  r.file_count = files.size();
  r.files = std::move(files);
  r.status = TransferStatus::done;
  r.started_at = finished_at;
  r.finished_at = finished_at;
  return r;
}

// Keeps the order of the records, so comparing ids also checks how a query sorts.
std::vector<std::string> ids_of(const std::vector<TransferRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.id);
  return out;
}

// Ties a store to a temporary folder, a test clock and a pool of two threads for its file work.
// Calling load() again reads the file afresh, which is how tests compare the disk with what a
// store holds in memory.
class History : public ::testing::Test {
 protected:
  History() { clock.set_wall(rt::WallTime(std::chrono::seconds(kNow))); }
  // Runs what is ready and then joins the pool, so that no save is still at work when the
  // temporary folder and the io_context are destroyed.
  ~History() override {
    testing::run_ready(ioc);
    workers.join();
  }
  fs::path file() const { return dir.path() / "transfer-history.json"; }
  std::shared_ptr<TransferHistory> load() { return TransferHistory::load(dir.path(), workers); }
  template <class T>
  T run(rt::Task<T> task) {
    return testing::block_on(ioc, clock, std::move(task));
  }
  // Record i finishes i seconds before kNow, so "h-0" has the latest time but was recorded first.
  // Each new record goes to the front, which puts "h-0" at the back.
  std::shared_ptr<TransferHistory> with_records(std::size_t n) {
    auto h = load();
    for (std::size_t i = 0; i < n; ++i) run(h->record(make_record("h-" + std::to_string(i), kNow - i)));
    return h;
  }

  // Declared first and so destroyed last: the folder outlives whatever may still write to it.
  testing::TempDir dir;
  rt::TestClock clock;
  rt::ScopedClock scoped{clock};
  boost::asio::io_context ioc;
  rt::WorkerPool workers{2};
};

TEST_F(History, ReadsTheObjectAndArrayFormsAndDefaultsTheKeysOlderFilesLack) {
  const std::string peer = identity::encode_device_id(testing::filled_device_id(1));
  // Recent enough for the age limit; an old time would make the store drop the record while
  // loading and hide whether it was read.
  const std::string when = std::to_string(kNow);
  struct Case {
    std::string name;
    std::string text;
    bool enabled;
    std::size_t records;
  };
  // The array form has no keys, so position alone gives meaning: the switch, then the entries,
  // each with its thirteen values in the order of the object form's keys. A file without "enabled"
  // counts as switched on.
  const std::vector<Case> cases = {
      {"object form",
       R"({"enabled":false,"entries":[{"id":"h-1","transfer_id":"t","direction":"send","peer":")" + peer +
           R"(","peer_name":"Phone","files":[{"name":"a","path":"/a","size":3}],"file_count":1,"bytes":3,"status":"failed","error":"x","started_at":1,"finished_at":)" +
           when + R"(,"resumed_bytes":2}]})",
       false, 1},
      {"array form",
       R"([true,[["h-1","t","receive",")" + peer + R"(","Phone",[["a","/a",3]],1,3,"done",null,1,)" + when + R"(,0]]])",
       true, 1},
      {"missing optional keys",
       R"({"entries":[{"id":"h-1","direction":"receive","peer":")" + peer +
           R"(","peer_name":"P","files":[{"name":"a"}],"file_count":1,"bytes":0,"status":"cancelled","started_at":1,"finished_at":)" +
           when + "}]}",
       true, 1},
      {"empty object", "{}", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(file(), c.text);
    auto h = load();
    EXPECT_EQ(h->is_enabled(), c.enabled);
    ASSERT_EQ(h->len(), c.records);
    // The copy set aside is for unreadable files; lacking optional keys does not make a file one
    // of those.
    EXPECT_FALSE(fs::exists(dir.path() / "transfer-history.json.bak"));
    if (c.records == 0) continue;
    auto r = *h->get("h-1");
    EXPECT_EQ(r.peer, testing::filled_device_id(1));
    EXPECT_EQ(r.files.size(), 1u);
    if (c.name == "missing optional keys") {
      EXPECT_EQ(r.transfer_id, "");
      EXPECT_EQ(r.error, std::nullopt);
      EXPECT_EQ(r.resumed_bytes, 0u);
      EXPECT_EQ(r.files[0], (HistoryFile{.name = "a", .path = "", .size = 0}));
    }
  }
}

TEST_F(History, AFileThatIsNoHistoryIsMovedAsideAndTheStoreStartsEmpty) {
  const std::string peer = identity::encode_device_id(testing::filled_device_id(1));
  // Valid as a whole and switched off. The torn case is its first half, so the store must not
  // salvage the "enabled":false that is still legible in it.
  const std::string good =
      R"({"enabled":false,"entries":[{"id":"h-1","direction":"send","peer":")" + peer +
      R"(","peer_name":"P","files":[],"file_count":0,"bytes":0,"status":"done","started_at":1,"finished_at":1}]})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"torn", good.substr(0, good.size() / 2)},
      {"bad peer",
       R"({"entries":[{"id":"h-1","direction":"send","peer":"not-an-id","peer_name":"P","files":[],"file_count":0,"bytes":0,"status":"done","started_at":1,"finished_at":1}]})"},
      {"bad direction",
       R"({"entries":[{"id":"h-1","direction":"sideways","peer":")" + peer +
           R"(","peer_name":"P","files":[],"file_count":0,"bytes":0,"status":"done","started_at":1,"finished_at":1}]})"},
      {"not json", "\x01garbage"},
  };
  // One bad entry condemns the whole file. The copy is not removed between rounds, so each round
  // also shows that a new one replaces the old.
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    log::CaptureSink logs;
    testing::write_file(file(), text);
    auto h = load();
    EXPECT_TRUE(h->is_enabled());
    EXPECT_EQ(h->len(), 0u);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(testing::read_file(dir.path() / "transfer-history.json.bak"), text);
    EXPECT_EQ(logs.count("vhb_agent", "transfer history unreadable; starting empty"), 1u);
  }
  fs::remove(dir.path() / "transfer-history.json.bak");
  log::CaptureSink logs;
  // A file that was never there is the normal first start: no warning and no copy.
  auto missing = load();
  EXPECT_TRUE(missing->is_enabled());
  EXPECT_EQ(logs.events().size(), 0u);
  EXPECT_FALSE(fs::exists(dir.path() / "transfer-history.json.bak"));
}

TEST_F(History, KeepsTheNewestThousandRecordsOfTheLast180Days) {
  // The limit on the count goes by position, not by time: "h-0" is dropped because it was recorded
  // first, although its finished_at is the latest of all.
  auto h = with_records(1001);
  EXPECT_EQ(h->len(), 1000u);
  EXPECT_EQ(h->get("h-0"), std::nullopt);  // the oldest, at the back
  EXPECT_NE(h->get("h-1000"), std::nullopt);

  auto fresh = load();  // the file holds what memory holds
  EXPECT_EQ(fresh->len(), 1000u);

  run(h->clear());
  // Already past the age limit when recorded, so it never shows up in a query.
  run(h->record(make_record("old", kNow - 181 * kDay)));
  run(h->record(make_record("recent", kNow - 179 * kDay)));
  EXPECT_EQ(ids_of(h->query({})), (std::vector<std::string>{"recent"}));
  // One that ages past the limit goes at the next load.
  clock.set_wall(rt::WallTime(std::chrono::seconds(kNow + 2 * kDay)));
  // Two days on, "recent" is 179 + 2 = 181 days old.
  EXPECT_EQ(load()->len(), 0u);
}

TEST_F(History, ARecordKeepsTwoHundredFilesAndReplacesOneOfItsId) {
  auto h = load();
  std::vector<HistoryFile> files(250, HistoryFile{.name = "f", .path = "/f", .size = 1});
  auto big = make_record("h-big", kNow, files);
  run(h->record(big));
  run(h->record(make_record("h-other", kNow)));
  auto stored = *h->get("h-big");
  EXPECT_EQ(stored.files.size(), 200u);
  // The list is cut to 200 but file_count stays at 250, so a reader can still tell how many files
  // the transfer had.
  EXPECT_EQ(stored.file_count, 250u);
  big.peer_name = "Renamed";
  run(h->record(big));
  // Recording an id again replaces the entry and moves it to the front: "h-big" stood behind
  // "h-other" until now.
  EXPECT_EQ(ids_of(h->query({})), (std::vector<std::string>{"h-big", "h-other"}));
  EXPECT_EQ(h->get("h-big")->peer_name, "Renamed");
}

TEST_F(History, WritesCompactJsonWithoutAnAbsentError) {
  auto h = load();
  auto r = make_record("h-1", kNow, {HistoryFile{.name = "a.txt", .path = "/in/a.txt", .size = 5}});
  run(h->record(r));
  const std::string peer = identity::encode_device_id(r.peer);
  // Compared as text, not parsed, because the key order, the missing spaces and the left-out
  // "error" key are all part of what is checked.
  EXPECT_EQ(
      testing::read_file(file()),
      R"({"enabled":true,"entries":[{"id":"h-1","transfer_id":"t-h-1","direction":"receive","peer":")" + peer +
          R"(","peer_name":"Phone","files":[{"name":"a.txt","path":"/in/a.txt","size":5}],"file_count":1,"bytes":0,"status":"done","started_at":)" +
          std::to_string(kNow) + R"(,"finished_at":)" + std::to_string(kNow) + R"(,"resumed_bytes":0}]})");
}

TEST_F(History, QueriesMatchEveryFilterAndAllTermsOfTheText) {
  auto h = load();
  // The two records differ in each field that the filters look at, so every filter can pick out
  // one of them. The backslashes are plain text to the store.
  auto report = make_record("h-report", kNow - 10, {HistoryFile{.name = "report.pdf", .path = R"(D:\in\report.pdf)"}});
  auto sent = make_record("h-sent", kNow - 5, {HistoryFile{.name = "photo.jpg", .path = "/p/photo.jpg"}});
  sent.direction = TransferDirection::send;
  sent.status = TransferStatus::failed;
  sent.peer = testing::filled_device_id(2);
  sent.peer_name = "Laptop";
  run(h->record(report));
  run(h->record(sent));
  struct Case {
    std::string name;
    HistoryQuery query;
    std::vector<std::string> ids;
  };
  // A text is split at blanks and each term must occur somewhere in the record, ignoring case:
  // "Report" is found in the file name and "PHONE" in the peer's name. Since and until both
  // include their own second: the report finished at kNow - 10, so since = kNow - 10 keeps it and
  // kNow - 9 does not. A limit of 0 gives nothing; it does not mean "no limit".
  const std::vector<Case> cases = {
      {"nothing given", {}, {"h-sent", "h-report"}},
      {"two words, either case, double space", {.query = "Report  PHONE"}, {"h-report"}},
      {"a term found nowhere", {.query = "report q"}, {}},
      {"a blank query", {.query = " \t "}, {"h-sent", "h-report"}},
      {"the path", {.query = "d:\\in"}, {"h-report"}},
      {"device", {.device = testing::filled_device_id(2)}, {"h-sent"}},
      {"direction", {.direction = TransferDirection::receive}, {"h-report"}},
      {"status", {.status = TransferStatus::failed}, {"h-sent"}},
      {"since equal to finished_at", {.since = kNow - 10}, {"h-sent", "h-report"}},
      {"since after it", {.since = kNow - 9}, {"h-sent"}},
      {"until equal to finished_at", {.until = kNow - 10}, {"h-report"}},
      {"limit 1", {.limit = 1}, {"h-sent"}},
      {"limit 0", {.limit = 0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(h->query(c.query)), c.ids);
  }
}

TEST_F(History, ALimitAboveAThousandGivesAThousand) {
  // Fills the store to its capacity, so that a higher limit has no further records to give.
  auto h = with_records(1000);
  EXPECT_EQ(h->query({.limit = 5000}).size(), 1000u);
  EXPECT_EQ(h->query({}).size(), 1000u);
}

TEST_F(History, SwitchingRemovingAndClearingWriteWhatTheySay) {
  auto h = with_records(3);
  EXPECT_EQ(*run(h->remove({})), 0u);
  EXPECT_EQ(*run(h->remove({"h-9"})), 0u);
  // The result counts the records that went, not the ids given: "h-9" is unknown and is passed
  // over without an error.
  EXPECT_EQ(*run(h->remove({"h-1", "h-9"})), 1u);
  EXPECT_EQ(load()->len(), 2u);

  // Switching off also drops the records, in memory and in the file, and the result is the new
  // state. Switching on again therefore starts from an empty list.
  EXPECT_EQ(*run(h->set_enabled(false)), false);
  EXPECT_EQ(h->len(), 0u);
  EXPECT_EQ(testing::read_file(file()), R"({"enabled":false,"entries":[]})");
  run(h->record(make_record("h-while-off", kNow)));
  EXPECT_EQ(h->len(), 0u);
  EXPECT_EQ(*run(h->set_enabled(true)), true);
  EXPECT_EQ(h->len(), 0u);

  // With the file gone and nothing to clear, only a write made regardless can bring it back.
  fs::remove(file());
  EXPECT_EQ(*run(h->clear()), 0u);
  EXPECT_EQ(testing::read_file(file()), R"({"enabled":true,"entries":[]})");
}

// Makes `folder` refuse new files, also to root (where permissions do not
// hold): the immutable flag of the file system.
class ReadOnlyFolder {
 public:
  // The mode bits are enough for an ordinary user. For root the present flags are read first and
  // one bit is added, because FS_IOC_SETFLAGS replaces the whole set.
  explicit ReadOnlyFolder(fs::path folder) : folder_(std::move(folder)) {
    ::chmod(folder_.c_str(), 0555);
    if (::geteuid() != 0) {
      ok_ = true;
      return;
    }
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      ok_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      immutable_ = ok_;
    }
    if (fd >= 0) ::close(fd);
  }
  // The flag has to come off before the chmod, which the kernel refuses on an immutable folder.
  // Both must be undone before the temporary folder can be deleted.
  ~ReadOnlyFolder() {
    if (immutable_) {
      const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      int flags = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) ::close(fd);
    }
    ::chmod(folder_.c_str(), 0755);
  }
  bool ok() const { return ok_; }

 private:
  fs::path folder_;
  // True once the folder really refuses new files; a test has to ask before relying on it.
  bool ok_ = false;
  // Set only if this object put the flag on, so that the destructor does not touch flags it did
  // not change.
  bool immutable_ = false;
};

TEST_F(History, AFailedWriteChangesNothingButARecordStaysInMemory) {
  auto h = with_records(2);
  const std::string before = testing::read_file(file());
  // The existing file could still be rewritten in place inside a read-only folder. Saving fails
  // here because it needs to create a new file next to it.
  ReadOnlyFolder locked(dir.path());
  if (!locked.ok()) GTEST_SKIP() << "this file system cannot make a folder read-only for root";

  // Switching, removing and clearing take effect in memory only if the file was written; otherwise
  // memory and disk would disagree after an error.
  auto switched = run(h->set_enabled(false));
  ASSERT_FALSE(switched);
  EXPECT_FALSE(switched.error().empty());
  EXPECT_TRUE(h->is_enabled());
  EXPECT_FALSE(run(h->remove({"h-0"})));
  EXPECT_FALSE(run(h->clear()));
  EXPECT_EQ(h->len(), 2u);
  EXPECT_NE(h->get("h-0"), std::nullopt);

  log::CaptureSink logs;
  // A record is the exception: the transfer did happen, so it stays in memory, and the failed save
  // is only logged.
  run(h->record(make_record("h-new", kNow)));
  EXPECT_EQ(h->len(), 3u);
  EXPECT_EQ(logs.count("vhb_agent", "could not save transfer history"), 1u);
  EXPECT_EQ(testing::read_file(file()), before);
}

TEST_F(History, ARecordIsListedWhileItsSaveStillRuns) {
  auto h = with_records(1);
  // Both threads of the pool busy: the save of the next record waits.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Counts both blockers in. Without waiting for them, the save could still get a free thread and
  // finish before the checks.
  std::latch busy(2);
  for (int i = 0; i < 2; ++i) {
    boost::asio::post(workers.executor(), [&busy, released] {
      busy.count_down();
      released.wait();
    });
  }
  busy.wait();
  auto recording = rt::spawn(ioc.get_executor(), h->record(make_record("h-new", kNow)));
  // The record must be visible while its save cannot even begin, so memory has to change before
  // the file does.
  EXPECT_TRUE(testing::run_until_real(
      ioc, [&] { return h->len() == 2; }, std::chrono::seconds(5)));
  EXPECT_FALSE(recording.is_finished());
  EXPECT_EQ(ids_of(h->query({})), (std::vector<std::string>{"h-new", "h-0"}));
  // Frees the two threads; until then the save stays queued and the recording cannot finish.
  release.set_value();
  ASSERT_TRUE(testing::run_until_real(
      ioc, [&] { return recording.is_finished(); }, std::chrono::seconds(30)));
  EXPECT_NE(testing::read_file(file()).find("h-new"), std::string::npos);
}

// Run as a child of the next test (this binary again, started fresh, so
// no lock of the parent's threads is copied into it): saves big histories
// into $VHB_HISTORY_SAVER_DIR over and over until it is killed.
TEST(HistorySaver, SavesUntilKilled) {
  const char* target = std::getenv("VHB_HISTORY_SAVER_DIR");
  // An ordinary run of the whole suite has no such variable and must not enter the endless loop
  // below.
  if (!target) GTEST_SKIP() << "only as the child of the kill test";
  rt::TestClock clock;
  rt::ScopedClock scoped{clock};
  clock.set_wall(rt::WallTime(std::chrono::seconds(kNow)));
  boost::asio::io_context ioc;
  rt::WorkerPool workers{1};
  auto h = TransferHistory::load(target, workers);
  // Two hundred files a record and 50 ids in rotation: the file grows to 10,000 file entries and
  // then keeps its size, so saving takes long enough for a kill to fall into it.
  std::vector<HistoryFile> files(200, HistoryFile{.name = "file.bin", .path = "/some/where/file.bin", .size = 9});
  for (int i = 0;; ++i)
    testing::block_on(ioc, clock, h->record(make_record("h-" + std::to_string(i % 50), kNow, files)));
}

TEST_F(History, AProcessKilledWhileSavingLeavesTheOldOrTheNewFile) {
  ::setenv("VHB_HISTORY_SAVER_DIR", dir.path().c_str(), 1);
  // The link gives the path of this very binary, and the filter picks the saver alone. The
  // variable is set just around the start, so the child inherits it and this process does not keep
  // it.
  testing::ChildProcess child({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=HistorySaver.*"});
  ::unsetenv("VHB_HISTORY_SAVER_DIR");
  ASSERT_TRUE(child.started()) << child.start_error();
  // Until the first save is in (a sanitizer build is slow), then into later ones.
  for (int round = 0; round < 1200 && !fs::exists(file()); ++round) ::usleep(50'000);
  // The wait above lasts at most 1,200 x 50 ms = 60 s.
  ASSERT_TRUE(fs::exists(file()));
  ::usleep(300'000);
  ::kill(child.pid(), SIGKILL);
  // Whenever the kill struck, the file must parse as a whole. Writing over it in place could leave
  // half a document, so a save has to be swapped in when complete.
  auto stored = codec::from_json<StoredHistory>(testing::read_file(file()));
  ASSERT_TRUE(stored) << stored.error().display();
  // How many saves got through depends on timing; the first one is certain, because the test
  // waited for it.
  EXPECT_GE(stored->entries.size(), 1u);
}

TEST_F(History, HasPathComparesCanonicalPaths) {
  fs::create_directories(dir.path() / "in");
  testing::write_file(dir.path() / "in" / "a.txt", "a");
  fs::create_symlink(dir.path() / "in", dir.path() / "link");
  auto h = load();
  // The first path is recorded through a link to the folder, so it matches the direct path only if
  // both are resolved. The other two cannot be resolved at all.
  run(h->record(make_record("h-1", kNow,
                            {HistoryFile{.name = "a.txt", .path = (dir.path() / "link" / "a.txt").string()},
                             HistoryFile{.name = "gone", .path = (dir.path() / "gone.txt").string()},
                             HistoryFile{.name = "blank", .path = ""}})));
  // The relative case needs the temporary folder as the working directory. That is a setting of
  // the whole process, so it is put back before the folder is deleted.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  struct Case {
    std::string name;
    std::string path;
    bool found;
  };
  // A path that does not resolve matches nothing, not even its own recorded text: "gone.txt" and
  // the blank path are both in the record and are still not found.
  const std::vector<Case> cases = {
      {"the file itself", (dir.path() / "in" / "a.txt").string(), true},
      {"through a parent step", (dir.path() / "in" / ".." / "in" / "a.txt").string(), true},
      {"a relative form", "in/a.txt", true},
      {"its folder", (dir.path() / "in").string(), false},
      {"a recorded path that is gone", (dir.path() / "gone.txt").string(), false},
      {"a missing path", (dir.path() / "nothing").string(), false},
      {"blank", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(h->has_path(c.path)), c.found);
  }
  fs::current_path(cwd);
}

TEST_F(History, AFileEntrySizesFoldersWithoutFollowingLinks) {
  const fs::path folder = dir.path() / "received";
  fs::create_directories(folder / "sub");
  testing::write_file(folder / "ten", std::string(10, 'x'));
  testing::write_file(folder / "sub" / "twenty", std::string(20, 'x'));
  testing::write_file(folder / "sub" / "thirty", std::string(30, 'x'));
  testing::write_file(dir.path() / "big", std::string(5000, 'x'));
  fs::create_symlink(dir.path() / "big", folder / "link");
  // The folder counts 10 + 20 + 30 = 60 bytes, subfolder included. The 5,000 bytes behind the link
  // are left out; they lie elsewhere and are not part of the folder.
  EXPECT_EQ(history_file_entry(folder), (HistoryFile{.name = "received", .path = folder.string(), .size = 60}));
  EXPECT_EQ(history_file_entry(folder / "ten").size, 10u);
  // A link given directly is not followed either, and a missing path gives size 0 instead of an
  // error.
  EXPECT_EQ(history_file_entry(folder / "link").size, 0u);
  EXPECT_EQ(history_file_entry(dir.path() / "missing").size, 0u);
}

TEST(HistoryIds, AreHTwoAndSixteenHexDigits) {
  const std::string a = new_history_id();
  const std::string b = new_history_id();
  // Two for "h-" and sixteen hex digits, which is 64 bits; the search below starts at 2 to pass
  // over the prefix.
  ASSERT_EQ(a.size(), 18u);
  EXPECT_EQ(a.substr(0, 2), "h-");
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 2), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vhb::agent
