/*
 * Drives AuditLog against real files in a temporary directory under a test clock and compares the
 * files and the verification result with exact expectations. The fixture's append moves the clock
 * on, so a fresh log crosses from January into February after three entries; several tests then
 * change the files directly and verify or append again. A new AuditLog on the same directory plays
 * a restarted process, since it has to find the newest entry on disk. The lane test runs the same
 * appends through coroutines and a worker pool.
 */
#include "audit/audit_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <thread>

#include "log/capture.hpp"
#include "platform/file_sync.hpp"
#include "rt/spawn.hpp"
#include "testing/drive.hpp"
#include "wire/constants.hpp"
#include "rt/clock.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::audit {
namespace {

using namespace std::chrono_literals;

const std::string kGenesis(wire::kAuditGenesis);
const std::string kChainBroken = "chain broken (a previous entry was changed or removed)";

// 2025-01-31 23:59:59.997 UTC: a few appends later the log runs on in February.
constexpr std::int64_t kJanuaryEndMs = 1'738'367'999'997;

// Keeps blank lines and also returns a last piece without a line feed, so a torn line is counted,
// while a final line feed adds no empty line.
std::vector<std::string> lines_of(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::string text = testing::read_file(p), line;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

// Ends each line with a line feed, so a rewritten file does not look like a torn append; tests
// that need one call write_file themselves.
void write_lines(const std::filesystem::path& p, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  testing::write_file(p, text);
}

class AuditLogTest : public ::testing::Test {
 public:
  void SetUp() override { at_ms(kJanuaryEndMs); }
  void at_ms(std::int64_t ms) { clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms))); }
  // Not created here, so tests can see that the first append makes it.
  std::filesystem::path dir() const { return tmp_ / "audit"; }
  std::filesystem::path january() const { return dir() / "2025-01.jsonl"; }
  std::filesystem::path february() const { return dir() / "2025-02.jsonl"; }

  // Appends `n` entries one millisecond apart: the first three in January, the rest in February.
  void append(AuditLog& log, int n) {
    for (int i = 0; i < n; ++i) {
      // Odd i carries a peer and even i none, so both forms enter the chain. On a fresh log entry
      // i has sequence i + 1, which puts "device 1" on the second line.
      log.append_audit_entry("paired",
                             i % 2 ? std::optional<std::string>("ABCDE-FGHJK-MNPQR-STVWX-YZ012-3") : std::nullopt,
                             {{"n", i}, {"name", "device " + std::to_string(i)}});
      clock_.advance(1ms);
    }
  }

  testing::TempDir tmp_;
  rt::TestClock clock_;
  // Declared after clock_ so that it is destroyed first, while the clock it was given still
  // exists.
  rt::ScopedClock scoped_{clock_};
};

TEST_F(AuditLogTest, FirstAppendStartsTheChain) {
  AuditLog log(dir(), true);
  EXPECT_FALSE(std::filesystem::exists(dir())) << "creation touches no file";
  append(log, 1);
  const auto lines = lines_of(january());
  ASSERT_EQ(lines.size(), 1u);
  auto e = AuditEntry::deserialize(lines[0]);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->seq, 1u);
  EXPECT_EQ(e->prev, kGenesis);
  EXPECT_EQ(e->ts, static_cast<std::uint64_t>(kJanuaryEndMs));
  // The head holds the newest sequence and hash, one space apart and without a line feed.
  EXPECT_EQ(testing::read_file(dir() / "head"), "1 " + e->hash);
  EXPECT_FALSE(std::filesystem::exists(dir() / "head.tmp"));
}

TEST_F(AuditLogTest, ChainVerifiesAcrossAMonthBoundary) {
  AuditLog log(dir(), true);
  append(log, 5);
  EXPECT_EQ(lines_of(january()).size(), 3u);
  EXPECT_EQ(lines_of(february()).size(), 2u);
  EXPECT_EQ(log.verify_audit_log(), (AuditVerification{5, 2, std::nullopt}));
  // A later process goes on with the same chain.
  AuditLog again(dir(), true);
  // The new log finds entry 5 on disk, so its first entry is number 6 and no second chain starts
  // from genesis.
  append(again, 1);
  EXPECT_EQ(again.verify_audit_log(), (AuditVerification{6, 2, std::nullopt}));
  auto last = AuditEntry::deserialize(lines_of(february()).back());
  EXPECT_EQ(last->seq, 6u);
}

TEST_F(AuditLogTest, EntryWithoutPeerVerifies) {
  AuditLog log(dir(), true);
  log.append_audit_entry("revoked", std::nullopt, nlohmann::json::object());
  const auto line = lines_of(january()).at(0);
  EXPECT_EQ(line.find("peer"), std::string::npos);
  EXPECT_NE(line.find(R"("detail":{})"), std::string::npos);
  EXPECT_FALSE(log.verify_audit_log().broken);
}

TEST_F(AuditLogTest, TamperingIsReportedWhereItHappened) {
  struct Case {
    const char* what;
    std::function<void(AuditLogTest&)> tamper;
    AuditVerification expected;
  };
  // Each expected result gives the entries passed, the files found and the first problem. Before
  // tampering, January holds entries 1 to 3 and February 4 and 5.
  const std::vector<Case> cases = {
      {"detail edited",
       [](AuditLogTest& t) {
         auto l = lines_of(t.january());
         // The stored hash is left alone and no longer fits the edited text; only entry 1 has
         // passed by then.
         l[1].replace(l[1].find("device 1"), 8, "device 9");
         write_lines(t.january(), l);
       },
       {1, 2, "2025-01.jsonl:2: entry was modified"}},
      {"middle line deleted",
       [](AuditLogTest& t) {
         auto l = lines_of(t.january());
         l.erase(l.begin() + 1);
         write_lines(t.january(), l);
       },
       {1, 2, "2025-01.jsonl:2: " + kChainBroken}},
      {"lines reordered",
       [](AuditLogTest& t) {
         auto l = lines_of(t.january());
         std::swap(l[1], l[2]);
         write_lines(t.january(), l);
       },
       {1, 2, "2025-01.jsonl:2: " + kChainBroken}},
      {"entry moved to another file",
       [](AuditLogTest& t) {
         auto jan = lines_of(t.january());
         auto feb = lines_of(t.february());
         feb.insert(feb.begin(), jan.back());
         jan.pop_back();
         write_lines(t.january(), jan);
         write_lines(t.february(), feb);
       },
       {5, 2, std::nullopt}},  // the chain runs across files, so this changes nothing it checks
      {"last lines deleted",
       [](AuditLogTest& t) { write_lines(t.february(), {}); },
       {3, 2, "the newest entries are missing (log ends at #3, head says 5)"}},
      {"last entry cut short",
       [](AuditLogTest& t) {
         auto l = lines_of(t.february());
         // With its line feed the cut line counts as damage, not as a torn append.
         testing::write_file(t.february(), l[0] + "\n" + l[1].substr(0, 30) + "\n");
       },
       {4, 2, "2025-02.jsonl:2: not a valid entry"}},
      {"newest file truncated mid-entry",
       [](AuditLogTest& t) {
         auto l = lines_of(t.february());
         // Without a line feed the same cut is passed over as a torn append, so only the head,
         // still at 5, shows that an entry is gone.
         testing::write_file(t.february(), l[0] + "\n" + l[1].substr(0, 30));
       },
       {4, 2, "the newest entries are missing (log ends at #4, head says 5)"}},
      {"sequence changed",
       [](AuditLogTest& t) {
         auto l = lines_of(t.january());
         // Replaces the eight characters {"seq":2 at the start. The edit spoils the hash too, yet
         // the gap is what is reported, so the sequence is checked before the hash.
         l[1].replace(0, 8, "{\"seq\":7");
         write_lines(t.january(), l);
       },
       {1, 2, "2025-01.jsonl:2: sequence gap"}},
      {"garbage line",
       [](AuditLogTest& t) {
         auto l = lines_of(t.january());
         l.insert(l.begin() + 2, "garbage");
         write_lines(t.january(), l);
       },
       {2, 2, "2025-01.jsonl:3: not a valid entry"}},
      {"blank lines count for line numbers",
       [](AuditLogTest& t) {
         auto l = lines_of(t.january());
         l.insert(l.begin() + 1, "   ");
         l[2].replace(l[2].find("device 1"), 8, "device 8");
         write_lines(t.january(), l);
       },
       {1, 2, "2025-01.jsonl:3: entry was modified"}},
      {"oldest file removed",
       [](AuditLogTest& t) { std::filesystem::remove(t.january()); },
       {0, 1, "2025-02.jsonl:1: " + kChainBroken}},
      {"head damaged",
       [](AuditLogTest& t) { testing::write_file(t.dir() / "head", "   "); },
       {5, 2, "the newest entries are missing (log ends at #5, head says ?)"}},
      {"unreadable file",
       [](AuditLogTest& t) { std::filesystem::create_directory(t.dir() / "2025-01x.jsonl"); },
       {3, 3, "2025-01x.jsonl: unreadable"}},
  };
  for (const auto& c : cases) {
    // An empty directory and a reset clock give each case the same layout of three and two
    // entries; the log is made anew so that it holds no head from the case before.
    std::filesystem::remove_all(dir());
    at_ms(kJanuaryEndMs);
    AuditLog log(dir(), true);
    append(log, 5);
    ASSERT_FALSE(log.verify_audit_log().broken);
    c.tamper(*this);
    EXPECT_EQ(log.verify_audit_log(), c.expected) << c.what << ": " << log.verify_audit_log().broken.value_or("");
  }
}

TEST_F(AuditLogTest, EmptyDirectoryVerifiesWhateverHeadSays) {
  AuditLog log(dir(), true);
  EXPECT_EQ(log.verify_audit_log(), (AuditVerification{0, 0, std::nullopt}));
  std::filesystem::create_directories(dir());
  testing::write_file(dir() / "head", "9 nonsense");
  EXPECT_EQ(log.verify_audit_log(), (AuditVerification{0, 0, std::nullopt}));
}

TEST_F(AuditLogTest, SwitchedOffTouchesNothing) {
  AuditLog log(dir(), false);
  append(log, 3);
  EXPECT_FALSE(std::filesystem::exists(dir()));
  log.set_enabled(true);
  // The three appends made while switched off still moved the clock into February, so these two
  // become entries 1 and 2 in 2025-02.jsonl.
  append(log, 2);
  log.set_enabled(false);
  append(log, 2);
  EXPECT_EQ(log.recent_audit_entries(10).size(), 2u);
  EXPECT_EQ(log.verify_audit_log().entries, 2u);
}

TEST_F(AuditLogTest, FailedWriteLeavesNoGap) {
  std::filesystem::create_directories(tmp_.path());
  // A plain file at this path makes creating the directory fail, with no need to change
  // permissions.
  testing::write_file(dir(), "a file where the folder should be");
  AuditLog log(dir(), true);
  log::CaptureSink capture(log::Level::warn);
  append(log, 1);
  auto warning = capture.find("vhb_plus::audit", "audit log write failed");
  ASSERT_TRUE(warning);
  EXPECT_TRUE(warning->value("error").has_value());
  std::filesystem::remove(dir());
  // The failed append must not have moved the head on: this one is entry 1 again, linked to
  // genesis.
  append(log, 1);
  auto e = AuditEntry::deserialize(lines_of(january()).at(0));
  EXPECT_EQ(e->seq, 1u);
  EXPECT_EQ(e->prev, kGenesis);
  EXPECT_FALSE(log.verify_audit_log().broken);
}

TEST_F(AuditLogTest, NewestEntriesComeFirst) {
  AuditLog log(dir(), true);
  append(log, 3);
  // Five entries in the older file, two in the newer.
  at_ms(kJanuaryEndMs - 10);
  AuditLog other(tmp_ / "other", true);
  // The clock stands still here, so the five entries share one timestamp and their order cannot be
  // told from it.
  for (int i = 0; i < 5; ++i) other.append_audit_entry("k", std::nullopt, {{"i", i}});
  at_ms(kJanuaryEndMs + 100);
  for (int i = 5; i < 7; ++i) other.append_audit_entry("k", std::nullopt, {{"i", i}});
  // Three entries need both files: 6 and 5 from February, then 4 from the end of January.
  const auto recent = other.recent_audit_entries(3);
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0].detail["i"], 6);
  EXPECT_EQ(recent[1].detail["i"], 5);
  EXPECT_EQ(recent[2].detail["i"], 4);
  EXPECT_EQ(other.recent_audit_entries(100).size(), 7u);
  EXPECT_TRUE(other.recent_audit_entries(0).empty());
  // Lines that do not read are skipped.
  auto l = lines_of(tmp_ / "other" / "2025-02.jsonl");
  // Lands between entries 5 and 6. A skipped line does not use up the limit, so two entries still
  // come back.
  l.insert(l.begin() + 1, "{broken");
  write_lines(tmp_ / "other" / "2025-02.jsonl", l);
  EXPECT_EQ(other.recent_audit_entries(2)[1].detail["i"], 5);
}

// A crash during an append leaves an unfinished last line. It is no entry and
// no tampering: verification passes over it, and the next process repairs the
// file and goes on from the last intact entry instead of restarting at genesis.
TEST_F(AuditLogTest, TornLastLineDoesNotBreakTheChain) {
  at_ms(kJanuaryEndMs - 1000);
  {
    AuditLog log(dir(), true);
    append(log, 2);
  }
  const std::string intact = testing::read_file(january());
  // The missing line feed at the end is what marks the append as unfinished.
  testing::write_file(january(), intact + "{\"seq\":3,\"ts\":17383");
  AuditLog after_crash(dir(), true);
  // The head still says 2, so the torn third line is not reported as a missing entry.
  EXPECT_EQ(after_crash.verify_audit_log(), (AuditVerification{2, 1, std::nullopt}));
  append(after_crash, 1);
  const auto lines = lines_of(january());
  ASSERT_EQ(lines.size(), 3u);
  // The repair may remove only the torn tail; the bytes of the intact entries stay as they were.
  EXPECT_EQ(testing::read_file(january()).substr(0, intact.size()), intact);
  auto e = AuditEntry::deserialize(lines[2]);
  ASSERT_TRUE(e) << lines[2];
  EXPECT_EQ(e->seq, 3u);
  EXPECT_EQ(e->prev, AuditEntry::deserialize(lines[1])->hash);
  EXPECT_EQ(after_crash.verify_audit_log(), (AuditVerification{3, 1, std::nullopt}));

  // Cut just before its line feed, the last entry is whole: it gets the line feed and the chain goes on from it.
  const std::string three = testing::read_file(january());
  testing::write_file(january(), three.substr(0, three.size() - 1));
  AuditLog later(dir(), true);
  append(later, 1);
  // Without the added line feed the new entry would be glued to the third, and only three lines
  // would be found.
  EXPECT_EQ(lines_of(january()).size(), 4u);
  EXPECT_EQ(later.verify_audit_log(), (AuditVerification{4, 1, std::nullopt}));
}

TEST_F(AuditLogTest, DamageAtTheEndStaysVisibleAfterTheNextAppend) {
  {
    AuditLog log(dir(), true);
    append(log, 3);
  }
  // An edited last line (it still ends with its line feed) is not a torn append.
  auto l = lines_of(january());
  const auto original = l;
  l[2] = "{\"seq\":3}";
  write_lines(january(), l);
  {
    AuditLog log(dir(), true);
    append(log, 1);
    EXPECT_EQ(log.verify_audit_log().broken, "2025-01.jsonl:3: not a valid entry");
  }
  // Last lines removed while no process ran: the head record is further on,
  // so the chain goes on from it and the gap shows at the next entry.
  std::filesystem::remove_all(dir());
  at_ms(kJanuaryEndMs - 100);
  {
    AuditLog log(dir(), true);
    append(log, 3);
  }
  l = lines_of(january());
  // The file now ends at entry 2 while the head says 3.
  l.pop_back();
  write_lines(january(), l);
  AuditLog log(dir(), true);
  append(log, 1);
  auto e = AuditEntry::deserialize(lines_of(january()).back());
  EXPECT_EQ(e->seq, 4u);
  EXPECT_EQ(log.verify_audit_log().broken, "2025-01.jsonl:3: " + kChainBroken);
}

// What an append flushes, in order: the month file, its folder when the file
// is new, the head record before it is moved over the old one, and the move.
TEST_F(AuditLogTest, AnAppendFlushesItsLineTheNewMonthFileAndTheHeadBeforeItsMove) {
  AuditLog log(dir(), true);
  std::vector<std::string> flushed;
  // The hook captures flushed by reference, so it is cleared as soon as the appends are done.
  platform::set_file_sync_hook([&](const std::filesystem::path& target) {
    std::string what = target.filename().string();
    if (target == dir()) what = "folder";
    if (target == dir() / "head") {
      // Not moved yet: the new record is still in head.tmp, flushed before the rename.
      what += std::filesystem::exists(dir() / "head.tmp") ? " (from head.tmp)" : " (moved too early)";
    }
    flushed.push_back(what);
  });
  append(log, 4);  // three in January, one in February
  platform::set_file_sync_hook(nullptr);
  // An append to an existing month file flushes three times and one that creates the file four
  // times, here 4 + 3 + 3 + 4 = 14.
  const std::vector<std::string> expected = {
      "2025-01.jsonl",
      "folder",
      "head (from head.tmp)",
      "folder",  // the first: a new month file
      "2025-01.jsonl",
      "head (from head.tmp)",
      "folder",  //
      "2025-01.jsonl",
      "head (from head.tmp)",
      "folder",  //
      "2025-02.jsonl",
      "folder",
      "head (from head.tmp)",
      "folder",  // February's first
  };
  EXPECT_EQ(flushed, expected);
  EXPECT_EQ(log.verify_audit_log(), (AuditVerification{4, 2, std::nullopt}));
}

// The node's appends: on the log's lane, off the calling thread, in the order made.
TEST_F(AuditLogTest, AppendsOnTheLaneKeepTheirOrder) {
  // The context outlives the pool: a pool thread finishing a call posts to it.
  boost::asio::io_context ioc;
  // Two threads, so that the order has to come from the lane and not from there being a single
  // thread.
  rt::WorkerPool pool(2);
  auto log = std::make_shared<AuditLog>(dir(), true, pool.lane());
  const auto caller = std::this_thread::get_id();
  // Atomic because the hook runs on the pool's threads.
  std::atomic<int> off_thread{0};
  platform::set_file_sync_hook([&](const std::filesystem::path& target) {
    if (target.extension() == ".jsonl" && std::this_thread::get_id() != caller) ++off_thread;
  });
  std::vector<rt::TaskHandle<void>> appends;
  for (int i = 0; i < 6; ++i) {
    appends.push_back(rt::spawn(ioc.get_executor(),
                                async_append_audit_entry(log, "refused", std::nullopt, nlohmann::json{{"n", i}})));
  }
  ASSERT_TRUE(testing::run_until(ioc, clock_, [&] {
    return std::all_of(appends.begin(), appends.end(), [](const auto& a) { return a.is_finished(); });
  }));
  platform::set_file_sync_hook(nullptr);
  // One line flush per append, each away from the test's own thread.
  EXPECT_EQ(off_thread.load(), 6);
  const auto entries = log->recent_audit_entries(10);
  ASSERT_EQ(entries.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(entries[5 - i].detail["n"], i);
  EXPECT_EQ(log->verify_audit_log(), (AuditVerification{6, 1, std::nullopt}));

  // Once the pool is joined the late append still finishes, but its entry is lost with a warning
  // and the count stays at 6.
  pool.join();
  log::CaptureSink capture(log::Level::warn);
  auto late = rt::spawn(ioc.get_executor(), async_append_audit_entry(log, "refused", std::nullopt, {}));
  ASSERT_TRUE(testing::run_until(ioc, clock_, [&] { return late.is_finished(); }));
  EXPECT_TRUE(capture.find("vhb_plus::audit", "audit log write failed"));
  EXPECT_EQ(log->verify_audit_log().entries, 6u);
}

TEST(AuditMarker, WrittenAndRemoved) {
  testing::TempDir tmp;
  const auto dir = tmp / "audit";
  EXPECT_FALSE(audit_marker_present(dir));
  // A std::error_code is false when there is no error, so EXPECT_FALSE means success here.
  EXPECT_FALSE(write_audit_marker(dir));
  EXPECT_TRUE(audit_marker_present(dir));
  EXPECT_EQ(testing::read_file(dir / "enabled"), "1");
  EXPECT_FALSE(remove_audit_marker(dir));
  EXPECT_FALSE(audit_marker_present(dir));
  EXPECT_FALSE(remove_audit_marker(dir)) << "a missing marker is no error";
}

}  // namespace
}  // namespace vhb::audit
