// The recorder's event sequences: what each books in the history and what
// stays in flight, under the test clock.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "agent/history_recorder.hpp"
#include "identity/tests/device_ids.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::agent {
namespace {

using E = node::NodeEvent;
using transfer::TransferDirection;
using transfer::TransferStatus;

// The step times and expected times in the table are offsets from this. It is added when the clock
// is set and taken off when a record is reduced to Booked.
constexpr std::uint64_t kStart = 1'800'000'000;
const identity::DeviceId kPeer = testing::filled_device_id(3);
// Used for a transfer whose id is known but belongs to another device; done() and failed() name
// kPeer.
const identity::DeviceId kOther = testing::filled_device_id(4);

struct Step {
  std::uint64_t at;  // seconds after kStart
  E event;
};

// By default a report of receiving from kPeer; a case passes a direction or peer only where that
// is its point.
E progress(std::string id, std::string file, std::uint64_t files, std::uint64_t bytes,
           TransferDirection direction = TransferDirection::receive, identity::DeviceId peer = kPeer) {
  transfer::TransferProgress p;
  p.transfer_id = std::move(id);
  p.direction = direction;
  p.peer = peer;
  p.current_file = std::move(file);
  p.files_total = files;
  p.bytes_total = bytes;
  return E{p};
}
// The totals are fixed at 2 files and 30 bytes, so a booked done record shows these numbers even
// with no progress before it. No saved paths are given, so its file list is empty.
E done(std::string id, std::uint64_t elapsed_ms, bool incoming = true) {
  transfer::TransferSummary s;
  s.transfer_id = std::move(id);
  s.files = 2;
  s.bytes = 30;
  s.resumed_bytes = 5;
  s.elapsed_ms = elapsed_ms;
  return E{E::TransferDone{.peer = kPeer, .report = s, .incoming = incoming}};
}
// The event carries no file name, count or size. A failed record can get them only from the
// matching entry in flight, and has an empty list and zeros when there is none.
E failed(std::optional<std::string> id, bool incoming = true) {
  return E{
      E::TransferFailed{.peer = kPeer, .error = "io: disk full", .incoming = incoming, .transfer_id = std::move(id)}};
}

// What a booked record is reduced to here.
struct Booked {
  std::string transfer_id;
  TransferStatus status;
  std::vector<std::string> files;
  std::uint64_t file_count;
  std::uint64_t bytes;
  std::uint64_t started;   // seconds after kStart
  std::uint64_t finished;  // seconds after kStart
  // Lets whole vectors of records be compared at once, which checks their number and order too.
  bool operator==(const Booked&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Booked. It prints how many file names there are, not the names.
void PrintTo(const Booked& b, std::ostream* os) {
  *os << "{" << b.transfer_id << " status " << static_cast<int>(b.status) << " files " << b.files.size() << " count "
      << b.file_count << " bytes " << b.bytes << " " << b.started << ".." << b.finished << "}";
}

struct Case {
  std::string name;
  // When false, recording is switched off before the first step.
  bool enabled;
  std::vector<Step> steps;
  std::vector<Booked> booked;  // newest first
  std::vector<std::string> in_flight;
};

TEST(Recorder, EventSequences) {
  const auto F = TransferStatus::failed;
  const auto D = TransferStatus::done;
  // In the second case a done report at second 100 gives 90,500 ms elapsed. The expected start is
  // 10, so the elapsed time counts as 90 whole seconds: 100 - 90 = 10. Where progress came first,
  // its time wins: the first case starts at 0, although its 1,000 ms would give 9. A failure that
  // matches nothing in flight starts and finishes at its own time, such as 9 and 9.
  const std::vector<Case> cases = {
      {"progress then done: started at the first report, nothing left in flight",
       true,
       {{0, progress("T", "", 2, 30)}, {5, progress("T", "a.txt", 2, 30)}, {10, done("T", 1000)}},
       {{"T", D, {}, 2, 30, 0, 10}},
       {}},
      {"done without progress: the start estimated from elapsed_ms",
       true,
       {{100, done("T", 90'500)}},
       {{"T", D, {}, 2, 30, 10, 100}},
       {}},
      {"a failure is booked against its own transfer, not the peer's latest",
       true,
       {{0, progress("T1", "one.bin", 1, 10)}, {5, progress("T2", "two.bin", 3, 99)}, {9, failed("T1")}},
       {{"T1", F, {"one.bin"}, 1, 10, 0, 9}},
       {"T2"}},
      {"a failure without a transfer id matches nothing in flight",
       true,
       {{0, progress("T", "one.bin", 1, 10)}, {9, failed(std::nullopt)}},
       {{"", F, {}, 0, 0, 9, 9}},
       {"T"}},
      {"a progress report without a file keeps the name reported before",
       true,
       {{0, progress("T", "report.pdf", 4, 400)}, {3, progress("T", "", 5, 500)}, {6, failed("T")}},
       {{"T", F, {"report.pdf"}, 5, 500, 0, 6}},
       {}},
      {"a failure naming another device's transfer id books nothing against it",
       true,
       {{0, progress("T", "x", 1, 1, TransferDirection::receive, kOther)}, {2, failed("T")}},
       {{"T", F, {}, 0, 0, 2, 2}},
       {"T"}},
      {"sent transfers change nothing",
       true,
       {{0, progress("S", "a", 1, 1, TransferDirection::send)}, {1, done("S", 10, false)}, {2, failed("S", false)}},
       {},
       {}},
      {"switched off: no records, the in-flight table still kept",
       false,
       {{0, progress("A", "a", 1, 1)},
        {1, progress("B", "b", 1, 1)},
        {2, done("A", 10)},
        {3, progress("C", "c", 1, 1)}},
       {},
       {"B", "C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    rt::TestClock clock;
    rt::ScopedClock scoped{clock};
    // The clock stands at kStart before the history is loaded. Each case has its own clock, folder
    // and history, so nothing carries over.
    clock.set_wall(rt::WallTime(std::chrono::seconds(kStart)));
    boost::asio::io_context ioc;
    rt::WorkerPool workers{1};
    auto history = TransferHistory::load(dir.path(), workers);
    if (!c.enabled) testing::block_on(ioc, clock, history->set_enabled(false));
    for (const auto& step : c.steps) {
      clock.set_wall(rt::WallTime(std::chrono::seconds(kStart + step.at)));
      // Each event is recorded to its end before the clock moves on, so a record's times are those
      // of its steps.
      testing::block_on(ioc, clock, record_transfer_event(step.event, history, {}));
    }
    std::vector<Booked> booked;
    for (const auto& r : history->query({})) {
      EXPECT_EQ(r.direction, TransferDirection::receive);
      // The events carry an id but no name for the peer, and the record is expected to show the
      // encoded id.
      EXPECT_EQ(r.peer_name, identity::encode_device_id(kPeer));
      std::vector<std::string> names;
      for (const auto& f : r.files) names.push_back(f.name);
      // The subtraction is unsigned, so a time before kStart would wrap round to a huge number and
      // fail the comparison.
      booked.push_back(
          {r.transfer_id, r.status, names, r.file_count, r.bytes, r.started_at - kStart, r.finished_at - kStart});
      if (r.status == F) {
        EXPECT_EQ(r.error, std::optional<std::string>("io: disk full"));
      } else {
        // The 5 comes from done(); the failure events hold no such number, so it is checked only
        // on this branch.
        EXPECT_EQ(r.resumed_bytes, 5u);
      }
    }
    EXPECT_EQ(booked, c.booked);
    std::vector<std::string> flying;
    // Entries are listed in the table's own order, and the expected ids have to follow it.
    for (const auto& [id, entry] : history->in_flight()) flying.push_back(id);
    EXPECT_EQ(flying, c.in_flight);
    // Joined while the history and its folder still exist, so no work is left running when they
    // are destroyed.
    workers.join();
  }
}

TEST(Recorder, ADoneReportListsTheSavedPathsWithTheirSizes) {
  testing::TempDir dir;
  boost::asio::io_context ioc;
  rt::WorkerPool workers{1};
  auto history = TransferHistory::load(dir.path() / "data", workers);
  testing::write_file(dir / "a.txt", "12345");
  transfer::TransferSummary s;
  s.transfer_id = "T";
  // Only a.txt was written. The path that does not exist must still be listed, with size 0, and
  // must not make the recording fail.
  s.saved_paths = {dir / "a.txt", dir / "missing"};
  testing::block_on_real(
      ioc, record_transfer_event(E{E::TransferDone{.peer = kPeer, .report = s, .incoming = true}}, history, {}));
  auto records = history->query({});
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].files.size(), 2u);
  EXPECT_EQ(records[0].files[0].name, "a.txt");
  EXPECT_EQ(records[0].files[0].size, 5u);
  EXPECT_EQ(records[0].files[1].size, 0u);
  workers.join();
}

// The sender lists the folder it sent; the receiver names each saved file
// by its path below the download folder, so both begin with that folder.
TEST(Recorder, AReceivedFileIsNamedByItsPathBelowTheDownloadFolder) {
  testing::TempDir dir;
  boost::asio::io_context ioc;
  rt::WorkerPool workers{1};
  auto history = TransferHistory::load(dir.path() / "data", workers);
  const auto downloads = dir.path() / "Downloads";
  std::filesystem::create_directories(downloads / "Project" / "sub");
  std::filesystem::create_directories(dir.path() / "elsewhere");
  testing::write_file(downloads / "Project" / "sub" / "notes.txt", "123");
  testing::write_file(downloads / "a.txt", "1");
  testing::write_file(dir.path() / "elsewhere" / "b.txt", "12");
  transfer::TransferSummary s;
  s.transfer_id = "T";
  s.files = 3;
  // One path lies two folders below the downloads, one directly in them and one outside. The first
  // keeps its relative path, "Project/sub/notes.txt", and the second is just "a.txt". The third
  // has no path below that folder, so it falls back to its file name, "b.txt".
  s.saved_paths = {downloads / "Project" / "sub" / "notes.txt", downloads / "a.txt",
                   dir.path() / "elsewhere" / "b.txt"};
  // Calls the history directly, without an event, so that the test can hand it the download
  // folder.
  testing::block_on_real(ioc, history->record_received(kPeer, "Phone", s, downloads));
  auto records = history->query({});
  ASSERT_EQ(records.size(), 1u);
  std::vector<std::pair<std::string, std::uint64_t>> files;
  for (const auto& f : records[0].files) files.emplace_back(f.name, f.size);
  EXPECT_EQ(
      files,
      (std::vector<std::pair<std::string, std::uint64_t>>{{"Project/sub/notes.txt", 3}, {"a.txt", 1}, {"b.txt", 2}}));
  // Only the name is shortened; the full path is kept beside it.
  EXPECT_EQ(records[0].files[0].path, (downloads / "Project" / "sub" / "notes.txt").string());
  workers.join();
}

}  // namespace
}  // namespace vhb::agent
