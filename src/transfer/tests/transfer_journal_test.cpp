/*
 * Exercises the on-disk journal that lets a receiver resume a transfer, then the claim on its
 * folder and the queue for extra lanes. The journal tests write manifest.json, state.json,
 * commits.log and placing.log, damage or alter them, and check what load_journal still accepts. A
 * bad manifest voids the whole journal, while faults in the other files cost only the progress or
 * commits they describe. The claim tests run coroutines on a test clock, so waits of many seconds
 * pass without real delay. Claims and lane queues are held by objects whose destruction releases
 * them, which the tests trigger with reset().
 */
#include "transfer/transfer_journal.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codec/api.hpp"
#include "codec/text.hpp"
#include "crypto/blake3.hpp"
#include "identity/tests/device_ids.hpp"
#include "rt/clock.hpp"
#include "rt/spawn.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"
#include "transfer/lane_registry.hpp"
#include "transfer/partial_transfers.hpp"

namespace vhb::transfer {
namespace {

namespace fs = std::filesystem;

// Small enough that a file of several chunks stays cheap, and the unit in which chunks_done
// counts.
constexpr std::uint32_t kChunk = 16'384;

// big.bin is exactly 5 chunks, 81,920 bytes, and small.txt fits in one short chunk of 10 bytes, so
// the total is 81,930. Only the first has a modification time, which lets a later case tell an
// absent time from a set one.
TransferManifest two_files() {
  TransferManifest m;
  m.transfer_id = std::string(32, 'a');
  m.source_device = testing::filled_device_id(1);
  m.target_device = testing::filled_device_id(2);
  m.files = {FileEntry{{"big.bin"}, 5 * kChunk, 100}, FileEntry{{"dir", "small.txt"}, 10, std::nullopt}};
  m.total_size = 5 * kChunk + 10;
  m.chunk_size = kChunk;
  m.created_at = 7;
  return m;
}

// Gives each test its own temporary tree, with the journal folder beside the download folder and
// not below it. The members are public because the damage callbacks in the case tables are lambdas
// that reach them through a JournalTest reference.
class JournalTest : public ::testing::Test {
 public:
  testing::TempDir temp;
  fs::path download = temp / "download";
  fs::path dir = temp / "partial" / "peer" / "id";
  TransferManifest manifest = two_files();

  void SetUp() override {
    fs::create_directories(download);
    fs::create_directories(dir);
  }
  // A journal as a receiver left it: the manifest, progress of file 0, file 1 committed.
  void write_journal() {
    // The file has to exist before the journal is loaded, because a commit line whose file is gone
    // is dropped.
    testing::write_file(download / "small.txt", "0123456789");
    auto j = fresh_journal(manifest);
    // Indexed by file: 2 of big.bin's 5 chunks are done. File 1 stays at 0 because its commit
    // line, not a chunk count, records it as finished.
    j.chunks_done = {2, 0};
    // A false result means success here, as the call returns an error. A failed ASSERT leaves only
    // this helper, and the calling test goes on.
    ASSERT_FALSE(save_journal(dir, j));
    ASSERT_FALSE(append_commit_line(dir, 1, download / "small.txt"));
  }
};

TEST_F(JournalTest, SavedJournalLoadsBack) {
  write_journal();
  auto j = load_journal(dir, manifest, download);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->chunks_done, (std::vector<std::uint64_t>{2, 0}));
  ASSERT_EQ(j->committed.size(), 1U);
  EXPECT_EQ(j->committed.at(1), download / "small.txt");
  // File 1 has a count of 0 and so gets no key. Keys are file indexes written as strings.
  EXPECT_EQ(testing::read_file(dir / "state.json"), R"({"partial":{"0":2}})");
  // The path goes through to_json because it may hold characters that need escaping inside a JSON
  // string.
  EXPECT_EQ(testing::read_file(dir / "commits.log"),
            "{\"f\":1,\"p\":" + codec::to_json((download / "small.txt").string()) + "}\n");
}

TEST_F(JournalTest, DamagedPiecesAreDroppedAlone) {
  // damage runs on a freshly written journal, and counts and commits are compared only if it still
  // loads.
  struct Case {
    std::string name;
    std::function<void(JournalTest&)> damage;
    bool loads;
    std::vector<std::uint64_t> counts;
    std::size_t commits;
  };
  // The line names file 0, so accepting it would raise the commit count from 1 to 2, while the
  // good line for file 1 remains either way.
  const auto outside = [](JournalTest& t) {
    testing::write_file(t.temp / "outside.txt", "x");
    append_commit_line(t.dir, 0, t.temp / "outside.txt");
  };
  // The amount lost depends on the damage. A torn last line costs only itself, but an invalid
  // UTF-8 byte costs the whole commit log. A bad or repeated key in state.json resets the counts
  // to {0, 0}, whereas an index past the manifest is skipped alone: {"0":4,"9":1} still gives {4,
  // 0}. Damage to the state never touches the commits, nor the other way round.
  const std::vector<Case> cases = {
      {"intact", [](JournalTest&) {}, true, {2, 0}, 1},
      {"torn last line",
       [](JournalTest& t) {
         // No closing quote, brace or newline, as when a write stops halfway.
         testing::write_file(t.dir / "commits.log", testing::read_file(t.dir / "commits.log") + "{\"f\":0,\"p\":\"/x");
       },
       true,
       {2, 0},
       1},
      {"non-UTF-8 log",
       [](JournalTest& t) {
         testing::write_file(t.dir / "commits.log", testing::read_file(t.dir / "commits.log") + "\xff\n");
       },
       true,
       {2, 0},
       0},
      {"bad state key",
       [](JournalTest& t) { testing::write_file(t.dir / "state.json", R"({"partial":{"0":2,"x":1}})"); },
       true,
       {0, 0},
       1},
      {"repeated state key",
       [](JournalTest& t) { testing::write_file(t.dir / "state.json", R"({"partial":{"0":2,"0":3}})"); },
       true,
       {0, 0},
       1},
      {"state index beyond the files",
       [](JournalTest& t) { testing::write_file(t.dir / "state.json", R"({"partial":{"0":4,"9":1}})"); },
       true,
       {4, 0},
       1},
      {"state with trailing bytes",
       [](JournalTest& t) { testing::write_file(t.dir / "state.json", R"({"partial":{}} x)"); },
       true,
       {0, 0},
       1},
      {"committed file gone", [](JournalTest& t) { fs::remove(t.download / "small.txt"); }, true, {2, 0}, 0},
      {"committed file now a folder",
       [](JournalTest& t) {
         // Something still exists at the committed path, so a plain existence check would pass;
         // the entry must be a file.
         fs::remove(t.download / "small.txt");
         fs::create_directory(t.download / "small.txt");
       },
       true,
       {2, 0},
       0},
      {"commit outside the download folder", outside, true, {2, 0}, 1},
      {"commit of the download folder itself",
       [](JournalTest& t) { append_commit_line(t.dir, 0, t.download); },
       true,
       {2, 0},
       1},
      {"commit inside the journal",
       [](JournalTest& t) {
         testing::write_file(t.dir / "0.part", "x");
         append_commit_line(t.dir, 0, t.dir / "0.part");
       },
       true,
       {2, 0},
       1},
      {"later line wins",
       [](JournalTest& t) {
         // Both lines are for file 1, so the count stays 1 and only the path shows which line was
         // kept. The check after the loop's counts looks at it.
         testing::write_file(t.download / "other.txt", "y");
         append_commit_line(t.dir, 1, t.download / "other.txt");
       },
       true,
       {2, 0},
       1},
      {"line for a file beyond the manifest",
       [](JournalTest& t) { append_commit_line(t.dir, 5, t.download / "small.txt"); },
       true,
       {2, 0},
       1},
      {"empty manifest file", [](JournalTest& t) { testing::write_file(t.dir / "manifest.json", ""); }, false, {}, 0},
      {"other chunk size",
       [](JournalTest& t) {
         auto m = t.manifest;
         // Progress is stored in chunks, so its meaning depends on this size: 2 chunks are 32,768
         // bytes at 16,384 each but would be read as 65,536 after doubling.
         m.chunk_size *= 2;
         testing::write_file(t.dir / "manifest.json", codec::to_json(m));
       },
       false,
       {},
       0},
      {"other sender",
       [](JournalTest& t) {
         auto m = t.manifest;
         m.source_device = testing::filled_device_id(9);
         testing::write_file(t.dir / "manifest.json", codec::to_json(m));
       },
       false,
       {},
       0},
      {"other modification time",
       [](JournalTest& t) {
         auto m = t.manifest;
         // This file had no modification time, so an absent time and a set one must count as
         // different.
         m.files[1].modified = 5;
         testing::write_file(t.dir / "manifest.json", codec::to_json(m));
       },
       false,
       {},
       0},
      {"only id, target, total, hash name and time differ",
       [](JournalTest& t) {
         // These fields take no part in the match, so an offer with a new id can pick up the
         // progress of an earlier one. The sender, the chunk size and the file times do take part,
         // as the cases above show.
         auto m = t.manifest;
         m.transfer_id = std::string(32, 'b');
         m.target_device = testing::filled_device_id(8);
         m.total_size = 1;
         m.hash_algorithm = "other";
         m.created_at = 99;
         testing::write_file(t.dir / "manifest.json", codec::to_json(m));
       },
       true,
       {2, 0},
       1},
  };
  for (const auto& c : cases) {
    // The cases share one fixture and leave changed files behind, so both folders are rebuilt
    // before each.
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::remove_all(download);
    fs::create_directories(download);
    write_journal();
    c.damage(*this);
    // The offered manifest stays the same throughout; the cases change only the copy on disk.
    auto j = load_journal(dir, manifest, download);
    // Stops the test on a mismatch. The checks below dereference j and run only when a journal
    // came back.
    ASSERT_EQ(j.has_value(), c.loads) << c.name;
    if (!j) continue;
    EXPECT_EQ(j->chunks_done, c.counts) << c.name;
    EXPECT_EQ(j->committed.size(), c.commits) << c.name;
    if (c.name == "later line wins") {
      EXPECT_EQ(j->committed.at(1), download / "other.txt");
    }
  }
}

TEST_F(JournalTest, DownloadFolderThatCannotBeResolvedLoadsNothing) {
  write_journal();
  // The journal itself is intact. Without a resolved download folder, commit paths cannot be
  // checked against it, and the result is no journal at all, not one without commits.
  EXPECT_FALSE(load_journal(dir, manifest, temp / "missing"));
}

// A damaged manifest would keep the transfer from ever resuming: the next
// save writes it again.
TEST_F(JournalTest, DamagedManifestIsRewrittenByTheNextSave) {
  write_journal();
  testing::write_file(dir / "manifest.json", "{\"transfer_");
  ASSERT_FALSE(load_journal(dir, manifest, download));
  auto fresh = fresh_journal(manifest);
  // Differs from the {2, 0} written before, so the later load proves that it read the new state.
  fresh.chunks_done = {1, 0};
  ASSERT_FALSE(save_journal(dir, fresh));
  auto again = load_journal(dir, manifest, download);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->chunks_done, (std::vector<std::uint64_t>{1, 0}));
  // Once on disk it is not written at every save.
  const auto written = fs::last_write_time(dir / "manifest.json");
  testing::write_file(dir / "marker", "");
  // Saves the journal that came from disk, whose manifest is already there, so the file's time
  // must stay as it was.
  ASSERT_FALSE(save_journal(dir, *again));
  EXPECT_EQ(fs::last_write_time(dir / "manifest.json"), written);
}

TEST_F(JournalTest, CommittedAndEmptyFilesStayOutOfTheStateFile) {
  auto j = fresh_journal(manifest);
  // Both files have progress, yet only file 1 may reach state.json: file 0 is committed below, and
  // a commit outranks its count of 5.
  j.chunks_done = {5, 1};
  j.committed.insert_or_assign(0, download / "big.bin");
  ASSERT_FALSE(save_journal(dir, j));
  EXPECT_EQ(testing::read_file(dir / "state.json"), R"({"partial":{"1":1}})");
  std::size_t leftovers = 0;
  // Each match adds 1. A finished save must leave no temporary file in the journal folder.
  for (const auto& e : fs::directory_iterator(dir)) leftovers += e.path().extension() == ".tmp";
  EXPECT_EQ(leftovers, 0U);
}

TEST_F(JournalTest, CommitBatchFlushesThenAppendsInOrder) {
  CommitEntries entries;
  // The indexes run past the two files of the manifest, which is fine here because writing a batch
  // does not look at the manifest. That check happens on loading.
  for (std::uint32_t i = 0; i < 20; ++i) {
    testing::write_file(download / ("f" + std::to_string(i)), "x");
    entries.emplace_back(i, download / ("f" + std::to_string(i)));
  }
  // An empty list is a success, not an error.
  EXPECT_FALSE(sync_files_parallel({}));
  ASSERT_FALSE(write_commit_batch(dir, entries));
  const std::string log = testing::read_file(dir / "commits.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 20);
  EXPECT_TRUE(log.starts_with("{\"f\":0,"));
  // A file that cannot be flushed appends nothing.
  entries.emplace_back(20, download / "missing");
  EXPECT_TRUE(write_commit_batch(dir, entries));
  EXPECT_EQ(testing::read_file(dir / "commits.log"), log);
}

// A receiver stopped after moving a file to its name and before its commit
// line finds it again by its placing line, when the file at that name is the
// one it received: same size, same hash.
TEST_F(JournalTest, PlacedFilesWithoutCommitLinesAreFoundByTheirHash) {
  const std::string received = "0123456789";
  const auto hash = crypto::blake3_hash(received);
  // commits counts the files taken as finished, found counts those recognised by a placing line
  // alone. A found file is in both, so "in place" expects 1 and 1, while a file that also has its
  // commit line expects 1 and 0.
  struct Case {
    std::string name;
    std::function<void(JournalTest&)> leave;
    std::size_t commits;
    std::size_t found;
  };
  // Returns a callback that may run long after this call, so where and file are captured by copy.
  // hash is captured by reference and lives until the test ends.
  const auto placed = [&](const fs::path& where, std::uint32_t file = 1) {
    return [&, where, file](JournalTest& t) {
      ASSERT_FALSE(append_placing_lines(t.dir, {PlacingEntry{file, t.download / where, hash}}));
    };
  };
  const std::vector<Case> cases = {
      {"in place",
       [&](JournalTest& t) {
         testing::write_file(t.download / "small.txt", received);
         placed("small.txt")(t);
       },
       1, 1},
      {"not moved yet", placed("small.txt"), 0, 0},
      {"other bytes of the same size",
       [&](JournalTest& t) {
         // Ten bytes, as the manifest says, so only the hash can tell this file from the received
         // one.
         testing::write_file(t.download / "small.txt", "9876543210");
         placed("small.txt")(t);
       },
       0, 0},
      {"one byte more",
       [&](JournalTest& t) {
         // Eleven bytes against the manifest's ten.
         testing::write_file(t.download / "small.txt", received + "!");
         placed("small.txt")(t);
       },
       0, 0},
      {"a link to the bytes",
       [&](JournalTest& t) {
         testing::write_file(t.temp / "elsewhere.txt", received);
         // Reading through the link would give the right size and hash, so the link itself has to
         // be noticed.
         fs::create_symlink(t.temp / "elsewhere.txt", t.download / "small.txt");
         placed("small.txt")(t);
       },
       0, 0},
      {"outside the download folder",
       [&](JournalTest& t) {
         testing::write_file(t.temp / "outside.txt", received);
         // The path starts with the download folder as text but resolves to its parent, so
         // comparing prefixes alone would accept it.
         placed("../outside.txt")(t);
       },
       0, 0},
      {"a file beyond the manifest",
       [&](JournalTest& t) {
         testing::write_file(t.download / "small.txt", received);
         placed("small.txt", 7)(t);
       },
       0, 0},
      {"a torn line",
       [&](JournalTest& t) {
         testing::write_file(t.download / "small.txt", received);
         // The line ends inside the hash, so the file is left out although its bytes are right.
         testing::write_file(t.dir / "placing.log",
                             "{\"f\":1,\"p\":\"" + (t.download / "small.txt").string() + "\",\"h\":\"af13");
       },
       0, 0},
      {"its commit line was written too",
       [&](JournalTest& t) {
         testing::write_file(t.download / "small.txt", received);
         placed("small.txt")(t);
         ASSERT_FALSE(append_commit_line(t.dir, 1, t.download / "small.txt"));
       },
       1, 0},
  };
  for (const auto& c : cases) {
    // These two lie directly in the temporary folder, and clearing the journal and download
    // folders would miss them. A leftover link target would also make create_symlink fail on a
    // reused name only if the link stayed, so all are cleared together.
    fs::remove_all(temp / "outside.txt");
    fs::remove_all(temp / "elsewhere.txt");
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::remove_all(download);
    fs::create_directories(download);
    auto j = fresh_journal(manifest);
    // Loading needs a manifest on disk. No commit line is written here, so any commit comes from
    // what the case leaves.
    ASSERT_FALSE(save_journal(dir, j));
    c.leave(*this);
    auto loaded = load_journal(dir, manifest, download);
    ASSERT_TRUE(loaded) << c.name;
    EXPECT_EQ(loaded->committed.size(), c.commits) << c.name;
    EXPECT_EQ(loaded->found_in_place.size(), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(loaded->committed.at(1), download / "small.txt") << c.name;
      EXPECT_EQ(loaded->found_in_place.front().second, download / "small.txt") << c.name;
    }
  }
  // The line as written: the file, its destination and its hash in hex, either case.
  ASSERT_FALSE(append_placing_lines(dir, {PlacingEntry{3, "/d/a.txt", hash}}));
  const std::string log = testing::read_file(dir / "placing.log");
  // Compares only the end because the log still holds the line from the last case of the loop.
  EXPECT_TRUE(log.ends_with(R"({"f":3,"p":"/d/a.txt","h":")" + codec::lower_hex(hash) + "\"}\n")) << log;
  crypto::Blake3Digest all_aa;
  all_aa.fill(0xAA);
  // 64 hex digits make the 32 bytes of the digest, each 0xAA. The two digits in the last check
  // make one byte and are refused.
  const auto upper = read_placing_line(R"({"f":3,"p":"/d/a.txt","h":")" + std::string(64, 'A') + "\"}");
  ASSERT_TRUE(upper);
  EXPECT_EQ(*upper, (PlacingEntry{3, "/d/a.txt", all_aa}));
  EXPECT_FALSE(read_placing_line(R"({"f":3,"p":"/d/a.txt","h":"AA"})"));
}

TEST_F(JournalTest, DestinationsInsideThePartialFolderAreRefused) {
  // Here the partial folder lies inside the download folder, so a destination can pass the
  // download check and still land among the partial files.
  const fs::path partial = download / ".partial";
  fs::create_directories(partial / "x");
  fs::create_symlink(partial, download / "link");
  const auto canonical = fs::canonical(partial);
  EXPECT_FALSE(check_outside_partial_dir(partial, canonical, partial / "x" / "f"));
  // The text of this path does not start with the partial folder; only resolving the link and
  // comparing with the canonical path reveals it.
  EXPECT_FALSE(check_outside_partial_dir(partial, canonical, download / "link" / "x" / "f"));
  EXPECT_TRUE(check_outside_partial_dir(partial, canonical, download / "f"));
  // Without a canonical path only the spelled path can be compared, so the same destination
  // through the link is accepted.
  EXPECT_TRUE(check_outside_partial_dir(partial, std::nullopt, download / "link" / "x" / "f"));
}

// The folder does not exist, and claims still succeed, because a claim is an entry in a set kept
// in memory. use_clock refers to clock and must be declared after it, so that it is destroyed
// first.
class JournalClaimTest : public ::testing::Test {
 protected:
  boost::asio::io_context ioc;
  rt::TestClock clock;
  rt::ScopedClock use_clock{clock};
  fs::path dir = "/nonexistent/claim-test/peer/id";
};

TEST_F(JournalClaimTest, NewerOfferCancelsTheOlderAndWaitsForIt) {
  rt::CancellationToken older;
  // Held in an optional so that the test can drop the claim, and with it the hold on the folder,
  // at a chosen moment.
  std::optional<boost::system::result<JournalClaim, std::error_code>> first;
  first.emplace(testing::block_on(ioc, clock, claim_journal_dir(dir, older)));
  ASSERT_TRUE(*first);
  std::optional<boost::system::result<JournalClaim, std::error_code>> second;
  // The lambda takes its inputs as parameters and captures nothing: parameters are kept in the
  // coroutine frame, while captures would die with the temporary lambda at the first suspension.
  auto h = rt::spawn(ioc.get_executor(), [](fs::path d, auto* out) -> rt::Task<void> {
    out->emplace(co_await claim_journal_dir(d, rt::CancellationToken()));
  }(dir, &second));
  testing::run_until(ioc, clock, [&] { return older.is_cancelled(); });
  EXPECT_TRUE(older.is_cancelled());
  // Well under the 15 second limit, so the newer claim must still be waiting, neither granted nor
  // refused.
  clock.advance(std::chrono::seconds(3));
  testing::run_ready(ioc);
  EXPECT_FALSE(second);
  first.reset();  // the older transfer returns
  testing::run_until(ioc, clock, [&] { return second.has_value(); });
  ASSERT_TRUE(second && *second);
  EXPECT_TRUE(active_journal_dirs().contains(dir));
  // Releasing the last claim has to remove the folder from the active set, or later transfers
  // would wait for nobody.
  second.reset();
  EXPECT_FALSE(active_journal_dirs().contains(dir));
}

// Two transfers must never share a journal: after 15 s the newer one is
// refused instead of claiming it anyway.
TEST_F(JournalClaimTest, RefusedAfterFifteenSecondsWhenTheOlderHoldsOn) {
  // This claim lives to the end of the test, and nothing reacts to its token, so the second
  // request runs into the limit.
  auto first = testing::block_on(ioc, clock, claim_journal_dir(dir, rt::CancellationToken()));
  ASSERT_TRUE(first);
  const auto started = clock.now();
  auto second = testing::block_on(ioc, clock, claim_journal_dir(dir, rt::CancellationToken()));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), std::make_error_code(std::errc::device_or_resource_busy));
  // Measured on the test clock. The upper bound of 16 s keeps the wait from growing unnoticed.
  EXPECT_GE(clock.now() - started, std::chrono::seconds(15));
  EXPECT_LT(clock.now() - started, std::chrono::seconds(16));
}

TEST(LaneRegistryTest, QueuesLanesForTheRegisteredTransferOnly) {
  const auto peer = testing::filled_device_id(3);
  const auto other = testing::filled_device_id(4);
  const std::string id(32, 'c');
  auto reg = register_lane_queue({peer, id}, 3);
  ASSERT_TRUE(reg);
  // A second queue for the same peer and id is refused while the first is registered. The same id
  // from another peer is a separate key and is accepted.
  EXPECT_FALSE(register_lane_queue({peer, id}, 3));
  auto elsewhere = register_lane_queue({other, id}, 1);
  EXPECT_TRUE(elsewhere);
  // An empty result means the lane was queued. These three fill the queue's capacity of 3.
  for (std::uint8_t lane = 1; lane <= 3; ++lane) EXPECT_FALSE(deliver_extra_lane(peer, id, ExtraLane{{}, {}, lane}));
  // A lane that finds no room comes back to the caller, which still owns it and can see which one
  // it was.
  auto fourth = deliver_extra_lane(peer, id, ExtraLane{{}, {}, 4});
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->lane, 4);
  EXPECT_TRUE(deliver_extra_lane(peer, std::string(32, 'C'), ExtraLane{{}, {}, 1}));
  // Lanes leave in the order they arrived, so lane 1 comes out first.
  auto first = reg->lanes().take();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->lane, 1);
  // Dropping the registration removes the queue even though lanes 2 and 3 were not taken. Later
  // lanes are handed back, and the same key can be registered again.
  reg.reset();
  EXPECT_TRUE(deliver_extra_lane(peer, id, ExtraLane{{}, {}, 1}));
  EXPECT_TRUE(register_lane_queue({peer, id}, 1));
}

}  // namespace
}  // namespace vhb::transfer
