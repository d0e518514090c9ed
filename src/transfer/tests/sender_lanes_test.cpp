/*
 * Tests how a send spreads its work over several streams. Jobs wait in one shared LaneJobQueue;
 * run_lane takes them and writes records, extra_lane_task opens and announces a further stream
 * before running it as a lane, and manage_extra_lanes adds or retires such streams as LaneGrowth
 * judges the rate. The lanes share the queue, the progress and two tokens: cancel ends the
 * transfer with an error, lanes_stop ends lanes quietly. Nothing moves until a test runs the
 * io_context, and the manager's ticks come when the test advances the clock.
 */
#include "transfer/sender_lanes.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <memory>
#include <string>
#include <vector>

#include "codec/api.hpp"
#include "log/capture.hpp"
#include "rt/sleep.hpp"
#include "session/tests/session_test_support.hpp"
#include "testing/drive.hpp"
#include "transfer/transfer_messages.hpp"

namespace vhb::transfer {
namespace {

namespace st = session::test;
using protocol::MessageType;
using session::SessionStream;
using Step = LaneGrowth::Step;

TEST(LaneGrowthRule, AddKeepRetire) {
  struct Tick {
    double rate;
    bool can_grow;
    Step step;
    std::uint8_t lanes;
  };
  struct Case {
    std::string name;
    std::uint8_t max_lanes;
    std::vector<Tick> ticks;
  };
  // The rate at the tick that adds a lane is its base. The next tick is passed over and the one
  // after it judges: from a base of 100, 115 keeps the lane and 114 retires it, whatever came
  // between. After a keep, another lane needs a further tick with can_grow set.
  const std::vector<Case> cases = {
      {"the first tick only sets the baseline", 4, {{100, true, Step::none, 1}, {100, true, Step::add, 2}}},
      {"a lane that raises the rate by 15 % stays, then the next one comes",
       4,
       {{0, true, Step::none, 1},
        {100, true, Step::add, 2},
        {100, true, Step::none, 2},
        {115, true, Step::keep, 2},
        {115, true, Step::add, 3}}},
      {"a lane judged two ticks after it came, by that tick's rate alone",
       4,
       {{0, true, Step::none, 1},
        {100, true, Step::add, 2},
        {1000, true, Step::none, 2},
        {114, true, Step::retire, 1}}},
      {"after a retirement the lanes never grow again",
       4,
       {{0, true, Step::none, 1},
        {100, true, Step::add, 2},
        {100, true, Step::none, 2},
        {100, true, Step::retire, 1},
        {100, true, Step::none, 1},
        {500, true, Step::none, 1}}},
      {"a transfer the disk limits gets no lane",
       4,
       {{0, false, Step::none, 1}, {100, false, Step::none, 1}, {100, false, Step::none, 1}}},
      {"never beyond the limit",
       2,
       {{0, true, Step::none, 1},
        {100, true, Step::add, 2},
        {100, true, Step::none, 2},
        {200, true, Step::keep, 2},
        {400, true, Step::none, 2}}},
  };
  for (const auto& c : cases) {
    // Each case needs its own object, since a retirement is remembered for good.
    LaneGrowth growth(c.max_lanes);
    for (std::size_t i = 0; i < c.ticks.size(); ++i) {
      const auto& t = c.ticks[i];
      EXPECT_EQ(growth.tick(t.rate, t.can_grow), t.step) << c.name << ", tick " << i + 1;
      EXPECT_EQ(growth.lanes(), t.lanes) << c.name << ", tick " << i + 1;
    }
  }
}

struct LaneTest : st::SessionFixture {
  std::shared_ptr<LaneJobQueue> queue = std::make_shared<LaneJobQueue>();
  // Must stay above progress: members are initialised in order of declaration, and the tracker is
  // built from this manifest.
  TransferManifest manifest = [] {
    TransferManifest m;
    m.transfer_id = "00112233445566778899aabbccddeeff";
    m.chunk_size = 65536;
    m.files = {FileEntry{{"a"}, 1 << 20, 0}};
    m.total_size = 1 << 20;
    return m;
  }();
  std::shared_ptr<SharedProgress> progress =
      std::make_shared<SharedProgress>(ProgressTracker(std::nullopt, manifest, false, identity::DeviceId{}));
  rt::CancellationToken cancel;
  rt::CancellationToken lanes_stop;

  // Built from the members as they stand at the call, so a test that replaces the queue or a token
  // does so first.
  LaneContext context(bool zstd = false) { return LaneContext{queue, progress, cancel, lanes_stop, zstd, nullptr}; }
  void queue_job(LaneJob job) { ASSERT_EQ(queue->offer(job), Offered::queued); }
  void fill_queue() {
    while (!queue->full()) queue_job(EndJob{0, {}});
  }
  // The tracker is changed under the mutex, since the lanes share it.
  void add_bytes(std::uint64_t n) {
    std::lock_guard lock(progress->mutex);
    progress->tracker.bytes_done += n;
  }
  void tick() {
    clock.advance(kLaneTick);
    testing::run_ready(ioc);
  }

  // Extra lane 1 on `pair`'s side a, running once side b has read its FileLane.
  rt::TaskHandle<LaneOutcome> announced_extra_lane(std::shared_ptr<st::StreamPair> pair) {
    // The opener moves side a out, so it serves a single opening; the shared pointer keeps side b
    // within the test's reach.
    LaneOpener opener = [pair]() -> rt::Task<session::SessionResult<SessionStream>> { co_return std::move(pair->a); };
    // The lane gets a child token: stopping lanes_stop ends it too, while cancelling the child
    // would retire this lane alone.
    auto extra = rt::spawn(ex(), extra_lane_task(opener, manifest.transfer_id, 1, context(), lanes_stop.child()));
    testing::run_ready(ioc);
    auto announced = run(pair->b.recv_envelope());
    EXPECT_TRUE(announced && *announced && (*announced)->ty == MessageType::FileLane);
    return extra;
  }

  // What the extra lane ended with, once it has failed with a `kind` error and stopped every lane.
  LaneOutcome failed_extra_lane(rt::TaskHandle<LaneOutcome>& extra, TransferError::Kind kind) {
    testing::run_ready(ioc);
    EXPECT_TRUE(extra.is_finished());
    auto outcome = run(extra.join());
    EXPECT_TRUE(outcome);
    if (!outcome) return LaneOutcome{};
    EXPECT_EQ(outcome->kind, LaneOutcome::Kind::failed);
    EXPECT_EQ(outcome->error.kind(), kind);
    EXPECT_TRUE(lanes_stop.is_cancelled());
    return std::move(*outcome);
  }

  // Every message on `stream` until its end.
  std::vector<protocol::Envelope> read_all(SessionStream& stream) {
    std::vector<protocol::Envelope> out;
    for (;;) {
      auto e = run(stream.recv_envelope());
      // A broken stream ends the list just as a clean end does, so callers check finish() or the
      // record count themselves.
      if (!e || !*e) return out;
      out.push_back(std::move(**e));
    }
  }
};

// The hash is that of the plain bytes, even if the lane later sends them compressed. The bytes go
// into a JobBuffer, the one a raw record is sealed in.
ChunkJob chunk_job(std::uint32_t file, std::uint64_t index, std::vector<std::uint8_t> bytes) {
  ChunkJob j{file, index, chunk_hash(bytes), JobBuffer(bytes.size())};
  std::copy(bytes.begin(), bytes.end(), j.data.data().begin());
  return j;
}

BatchJob batch_job(std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> files) {
  BatchJob b{std::move(files), {}};
  // Hashes run parallel to files, one per entry in the same order.
  for (const auto& [file, bytes] : b.files) b.hashes.push_back(chunk_hash(bytes));
  return b;
}

// A ten-byte cycle compresses well, in contrast to pattern_bytes, which the tests use for data
// that stays raw.
std::vector<std::uint8_t> text(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>("abcabcabd "[i % 10]);
  return out;
}

// Sends in progress share what they read ahead: each queue holds its share
// of the budget, never less than the minimum nor more than its own capacity.
TEST(LaneJobQueueShare, EverySendInProgressReadsAheadItsShareOfTheBudget) {
  std::vector<std::unique_ptr<LaneJobQueue>> sends;
  // A queue takes its share by existing: building one can lower the capacity of the others and
  // destroying one can raise it, with no call on the queues that remain.
  sends.push_back(std::make_unique<LaneJobQueue>());
  EXPECT_EQ(sends[0]->capacity(), kLaneQueueCapacity);
  while (sends.size() < 20) sends.push_back(std::make_unique<LaneJobQueue>());
  EXPECT_EQ(sends[0]->capacity(), kLaneQueueMinimum);
  std::size_t queued = 0;
  // Offers until the queue refuses, which must happen at the present share and not at the full
  // capacity.
  for (;;) {
    LaneJob job = EndJob{};
    if (sends[0]->offer(job) != Offered::queued) break;
    ++queued;
  }
  EXPECT_EQ(queued, kLaneQueueMinimum);
  EXPECT_TRUE(sends[0]->full());
  // Shrinking the vector destroys the queues at its end. With kLaneQueueBudget / 4 queues left,
  // each share is 4, and the first queue, still holding its jobs, has room again.
  sends.resize(kLaneQueueBudget / 4);
  EXPECT_EQ(sends[0]->capacity(), 4u);
  EXPECT_FALSE(sends[0]->full()) << "room again once other sends have ended";
}

TEST_F(LaneTest, RecordsOfEveryJob) {
  auto pair = st::stream_pair();
  const auto compressible = text(65536);
  const auto random = st::pattern_bytes(65536, 3);
  queue_job(chunk_job(0, 3, compressible));
  queue_job(chunk_job(0, 4, random));
  queue_job(EndJob{0, chunk_hash(random)});
  SmallJob small{1, JobBuffer(5000)};
  std::copy_n(compressible.begin(), 5000, small.data.data().begin());
  small.hash = chunk_hash(small.data.data());
  queue_job(std::move(small));
  queue_job(batch_job({{2, text(3000)}, {3, text(3000)}}));  // compressible, 6,000 bytes
  queue_job(batch_job({{4, text(4000)}}));                   // under 4,096 bytes
  queue_job(batch_job({{5, st::pattern_bytes(8000, 4)}}));   // random
  // Called before the lane runs, so run_lane empties the queue and returns instead of waiting for
  // more.
  queue->finish_producing();

  auto lane = run(run_lane(pair.a.writer(), context(true), lanes_stop));
  ASSERT_TRUE(lane) << lane.error().display();
  ASSERT_TRUE(run(pair.a.finish()));
  const auto records = read_all(pair.b);
  ASSERT_EQ(records.size(), 7U);

  // The first chunk goes compressed: five entries, "z" 1, the hash of the raw bytes.
  EXPECT_EQ(records[0].ty, MessageType::FileChunk);
  EXPECT_EQ(records[0].p[0], 0xA5);
  auto c0 = codec::from_cbor<FileChunk>(records[0].p);
  ASSERT_TRUE(c0);
  EXPECT_EQ(c0->z, kCodecZstd);
  EXPECT_EQ(c0->index, 3U);
  EXPECT_TRUE(c0->hash.matches(chunk_hash(compressible)));
  EXPECT_LT(c0->data.size(), compressible.size());
  auto c1 = codec::from_cbor<FileChunk>(records[1].p);
  ASSERT_TRUE(c1);
  // In CBOR, 0xA4 opens a map of four entries: a raw chunk leaves out z, and decoding fills in
  // kCodecRaw. The compressed chunk's 0xA5 has the fifth.
  EXPECT_EQ(records[1].p[0], 0xA4);
  EXPECT_EQ(c1->z, kCodecRaw);
  // Laid out around the data where it was read or compressed, each record
  // has the bytes of the same record encoded whole.
  EXPECT_EQ(records[0].p, encode_file_chunk(*c0));
  EXPECT_EQ(records[1].p, encode_file_chunk(*c1));
  EXPECT_EQ(records[2].ty, MessageType::FileEnd);
  // A small file is never compressed, however well it would.
  EXPECT_EQ(records[3].ty, MessageType::FileSmall);
  // A map of three entries, so no codec field is present.
  EXPECT_EQ(records[3].p[0], 0xA3);
  auto s = codec::from_cbor<FileSmall>(records[3].p);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->data.size(), 5000U);
  EXPECT_TRUE(s->hash.matches(chunk_hash(s->data.bytes())));
  EXPECT_EQ(records[3].p, encode_file_small(*s));
  struct BatchCase {
    std::size_t record;
    std::uint8_t z;
    std::vector<std::uint8_t> last;  // the batch's last file
  };
  for (const auto& b : std::vector<BatchCase>{{4, kCodecZstd, text(3000)},
                                              {5, kCodecRaw, text(4000)},
                                              {6, kCodecRaw, st::pattern_bytes(8000, 4)}}) {
    EXPECT_EQ(records[b.record].ty, MessageType::FileBatch);
    auto batch = codec::from_cbor<FileBatch>(records[b.record].p);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->z, b.z) << "record " << b.record;
    ASSERT_FALSE(batch->files.empty());
    EXPECT_TRUE(batch->files.back().hash.matches(chunk_hash(b.last))) << "record " << b.record;
    EXPECT_EQ(records[b.record].p, encode_file_batch(*batch)) << "record " << b.record;
  }
  for (std::size_t i = 1; i < records.size(); ++i) EXPECT_GT(records[i].id, records[i - 1].id);

  std::lock_guard lock(progress->mutex);
  // 131072 bytes of chunks and 23000 of small and batched files make 154072, although the
  // compressed records were smaller on the wire.
  EXPECT_EQ(progress->tracker.bytes_done, 65536U * 2 + 5000 + 6000 + 4000 + 8000);  // file bytes, not wire bytes
  // The chunked file counts once, for its EndJob; the chunks themselves add nothing.
  EXPECT_EQ(progress->tracker.files_done, 1U + 1 + 2 + 1 + 1);
}

// Built and sealed on the pool, two at a time, the records are those the
// network thread builds, in the same order: chunks, batches and a large
// small file from the pool, a FileEnd and a small file from here between
// them.
TEST_F(LaneTest, RecordsBuiltOnThePoolAreThoseBuiltHereInTheSameOrder) {
  // A lane uses up its queue, so every run gets a new one with the same jobs.
  const auto queue_jobs = [this] {
    queue = std::make_shared<LaneJobQueue>();
    queue_job(chunk_job(0, 0, text(70000)));
    queue_job(chunk_job(0, 1, st::pattern_bytes(70000, 3)));
    queue_job(chunk_job(0, 2, text(1000)));
    queue_job(EndJob{0, chunk_hash(text(1000))});
    SmallJob large{1, JobBuffer(300'000)};
    std::copy_n(text(300'000).begin(), 300'000, large.data.data().begin());
    large.hash = chunk_hash(large.data.data());
    queue_job(std::move(large));
    SmallJob small{2, JobBuffer(100)};
    std::copy_n(text(100).begin(), 100, small.data.data().begin());
    small.hash = chunk_hash(small.data.data());
    queue_job(std::move(small));
    queue_job(batch_job({{3, text(3000)}, {4, text(3000)}}));
    queue_job(batch_job({{5, st::pattern_bytes(8000, 4)}}));
    queue->finish_producing();
  };
  const auto records_of = [&](std::optional<rt::WorkerPool> sealers) {
    queue_jobs();
    // Taken after queue_jobs, which has just replaced the queue this context points to.
    auto lanes = context(true);
    lanes.sealers = std::move(sealers);
    auto pair = st::stream_pair(4 << 20);
    auto lane = run(run_lane(pair.a.writer(), lanes, lanes_stop));
    EXPECT_TRUE(lane) << (lane ? "" : lane.error().display());
    EXPECT_TRUE(run(pair.a.finish()));
    return read_all(pair.b);
  };
  const auto here = records_of(std::nullopt);
  ASSERT_EQ(here.size(), 8U);
  rt::WorkerPool pool{3};
  const auto away = records_of(pool);
  ASSERT_EQ(away.size(), here.size());
  for (std::size_t i = 0; i < here.size(); ++i) {
    EXPECT_EQ(away[i].ty, here[i].ty) << "record " << i;
    // Each run has its own stream pair, so the ids start alike and can be compared directly.
    EXPECT_EQ(away[i].id, here[i].id) << "record " << i;
    EXPECT_EQ(away[i].p, here[i].p) << "record " << i;
  }
  std::lock_guard lock(progress->mutex);
  // Both runs add to the same progress: six files each, twelve in all.
  EXPECT_EQ(progress->tracker.files_done, 2U * (1 + 1 + 1 + 2 + 1));
}

// The record is sealed from the buffer the bytes were read (or compressed)
// into: afterwards that buffer holds the whole message, the length in front
// included, exactly as the peer reads it.
TEST_F(LaneTest, ARecordIsSealedFromTheBufferItsBytesLieIn) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool compressed;
  };
  for (const auto& c : std::vector<Case>{{"raw", st::pattern_bytes(70000, 5), false}, {"zstd", text(70000), true}}) {
    auto pair = st::stream_pair();
    // The test keeps its own hold on the work, so the buffers can be looked at after the record
    // has gone.
    const auto work = std::make_shared<LaneWork>(true);
    work->job = chunk_job(0, 0, c.bytes);
    ChunkCompressor& compressor = work->compressor;
    LaneJob& job = work->job;
    auto sent = run(send_job_record(pair.a.writer(), work));
    ASSERT_TRUE(sent) << c.name;
    ASSERT_TRUE(run(pair.a.finish()));
    auto message = run(pair.b.read_record());
    ASSERT_TRUE(message && *message) << c.name;
    // Raw bytes are sealed where the job holds them, compressed ones in the compressor's output
    // buffer.
    const session::PayloadBuffer& from = c.compressed ? compressor.output() : std::get<ChunkJob>(job).data.payload();
    // Four bytes of length stand before the message in the buffer but are not part of what
    // read_record returns, so the comparison starts at offset 4.
    ASSERT_EQ(from.size(), (*message)->size() + 4) << c.name;
    EXPECT_TRUE(std::equal((*message)->begin(), (*message)->end(), from.bytes().begin() + 4)) << c.name;
    EXPECT_EQ(std::get<ChunkJob>(job).data.data().size(), c.bytes.size()) << c.name;
  }
}

TEST_F(LaneTest, TokensEndAWaitingLaneWithoutTakingAJob) {
  struct Case {
    std::string name;
    bool cancel_transfer;
    std::string outcome;
  };
  for (const auto& c : std::vector<Case>{{"cancelled", true, "cancelled"}, {"stopped", false, "ok"}}) {
    // Fresh tokens and a fresh queue, so the second case does not start with what the first one
    // cancelled.
    queue = std::make_shared<LaneJobQueue>();
    cancel = rt::CancellationToken();
    lanes_stop = rt::CancellationToken();
    auto pair = st::stream_pair();
    auto lane = rt::spawn(ex(), run_lane(pair.a.writer(), context(), lanes_stop));
    testing::run_ready(ioc);
    EXPECT_FALSE(lane.is_finished());  // waiting for a job
    // The two tokens wake the lane alike but end it differently: cancel gives an error, lanes_stop
    // a normal return.
    if (c.cancel_transfer) {
      cancel.cancel();
    } else {
      lanes_stop.cancel();
    }
    testing::run_ready(ioc);
    ASSERT_TRUE(lane.is_finished()) << c.name;
    auto result = run(lane.join());
    ASSERT_TRUE(result);
    EXPECT_EQ(*result ? std::string("ok") : result->error().display(), c.outcome) << c.name;
    fill_queue();
    EXPECT_EQ(queue->size(), kLaneQueueCapacity) << c.name;  // nothing was taken
  }
}

TEST_F(LaneTest, AnExtraLaneThatCannotOpenInTimeIsNoLane) {
  LaneOpener slow = []() -> rt::Task<session::SessionResult<SessionStream>> {
    // Must stay longer than the time a lane is given to open. The error that follows then comes
    // too late to count, and the outcome is no_lane, not failed: the other lanes carry on.
    co_await rt::sleep_for(std::chrono::seconds(11));
    co_return session::SessionError::closed("too late");
  };
  auto outcome = run(extra_lane_task(slow, manifest.transfer_id, 1, context(), lanes_stop.child()));
  EXPECT_EQ(outcome.kind, LaneOutcome::Kind::no_lane);
  EXPECT_FALSE(lanes_stop.is_cancelled());
}

TEST_F(LaneTest, AnExtraLaneStartingAsTheQueueEndsSendsOnlyItsAnnouncementAndEnd) {
  auto pair = std::make_shared<st::StreamPair>(st::stream_pair());
  LaneOpener opener = [pair]() -> rt::Task<session::SessionResult<SessionStream>> { co_return std::move(pair->a); };
  // The queue is closed and empty before the lane opens, so it announces itself, finds no job and
  // finishes its stream.
  queue->finish_producing();
  auto outcome = run(extra_lane_task(opener, manifest.transfer_id, 2, context(), lanes_stop.child()));
  ASSERT_EQ(outcome.kind, LaneOutcome::Kind::finished);
  EXPECT_TRUE(outcome.stream && outcome.stream->writer().finished());
  const auto records = read_all(pair->b);
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].ty, MessageType::FileLane);
  auto lane = codec::from_cbor<FileLane>(records[0].p);
  ASSERT_TRUE(lane);
  EXPECT_EQ(*lane, (FileLane{manifest.transfer_id, 2}));
}

TEST_F(LaneTest, AnExtraLaneRetiredAsItOpensIsALaneEndedOrNoLaneAtAll) {
  // The receiver hears nothing of such a lane, or its announcement and its
  // end: never an announced lane cut short, which fails the whole transfer.
  auto pair = std::make_shared<st::StreamPair>(st::stream_pair());
  // Cancelling a child does not reach its parent, so retiring this lane leaves lanes_stop and the
  // other lanes alone.
  const rt::CancellationToken retire = lanes_stop.child();
  LaneOpener opener = [pair, retire]() -> rt::Task<session::SessionResult<SessionStream>> {
    // The retirement comes while the announcement goes out.
    boost::asio::post(co_await boost::asio::this_coro::executor, [retire] { retire.cancel(); });
    co_return std::move(pair->a);
  };
  // With a full queue, a lane that took even one job would show in the size checked below.
  fill_queue();
  auto extra = rt::spawn(ex(), extra_lane_task(opener, manifest.transfer_id, 1, context(), retire));
  testing::run_ready(ioc);
  ASSERT_TRUE(extra.is_finished());
  auto outcome = run(extra.join());
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(retire.is_cancelled());
  pair->a = SessionStream();  // what the lane left behind, if anything, goes
  EXPECT_FALSE(lanes_stop.is_cancelled());
  EXPECT_EQ(queue->size(), kLaneQueueCapacity);  // a retired lane takes no job
  std::vector<MessageType> heard;
  bool cut_short = false;
  for (;;) {
    auto e = run(pair->b.recv_envelope());
    // An error here means the stream broke without its end; an empty result is the clean end.
    if (!e) {
      cut_short = true;
      break;
    }
    if (!*e) break;
    heard.push_back((*e)->ty);
  }
  // Both outcomes are right, depending on whether the retirement comes before or after the
  // announcement; what the receiver heard must match the outcome.
  if (outcome->kind == LaneOutcome::Kind::finished) {
    EXPECT_EQ(heard, std::vector<MessageType>{MessageType::FileLane});
    EXPECT_FALSE(cut_short);
  } else {
    EXPECT_EQ(outcome->kind, LaneOutcome::Kind::no_lane);
    EXPECT_TRUE(heard.empty());
  }
}

TEST_F(LaneTest, AFailedWriteOnAnExtraLaneStopsEveryLane) {
  auto pair = std::make_shared<st::StreamPair>(st::stream_pair());
  auto extra = announced_extra_lane(pair);
  pair->b = SessionStream();  // the receiver goes away
  queue_job(chunk_job(0, 0, text(1000)));
  auto outcome = failed_extra_lane(extra, TransferError::Kind::Session);
  EXPECT_FALSE(outcome.stream);
  // The main lane then stops taking jobs and ends without a failure of its own.
  queue_job(chunk_job(0, 1, text(1000)));
  auto main = st::stream_pair();
  EXPECT_TRUE(run(run_lane(main.a.writer(), context(), lanes_stop)));
  // The failed lane took the first job; the second is still queued because the main lane found
  // lanes_stop cancelled.
  EXPECT_EQ(queue->size(), 1U);
}

TEST_F(LaneTest, AnExtraLaneTheCallerCancelsStaysOpenUntilTheSenderDropsIt) {
  auto pair = std::make_shared<st::StreamPair>(st::stream_pair());
  auto extra = announced_extra_lane(pair);
  cancel.cancel();
  auto outcome = failed_extra_lane(extra, TransferError::Kind::Cancelled);
  // The receiver learns nothing from the lane, not even its end, until the
  // sender (having sent its FileCancel) lets it go.
  ASSERT_TRUE(outcome.stream);
  // The read is left pending on purpose: an end or a broken stream would complete it.
  auto reading = rt::spawn(ex(), pair->b.recv_envelope());
  testing::run_ready(ioc);
  EXPECT_FALSE(reading.is_finished());
  outcome.stream.reset();
  testing::run_ready(ioc);
  EXPECT_TRUE(reading.is_finished());
}

// The manager over fake lanes: streams whose peer does not read until the
// end, so the lanes hold their jobs and the test keeps the queue full.
struct ManagerTest : LaneTest {
  // Holds the receiver's side of each lane opened, so its size is the number of lanes opened so
  // far.
  std::shared_ptr<std::vector<SessionStream>> far_ends = std::make_shared<std::vector<SessionStream>>();
  rt::CancellationToken manager_stop;
  log::CaptureSink log;

  LaneOpener opener() {
    return [ends = far_ends]() -> rt::Task<session::SessionResult<SessionStream>> {
      auto pair = st::stream_pair(512);
      ends->push_back(std::move(pair.b));
      co_return std::move(pair.a);
    };
  }
  rt::TaskHandle<std::vector<LaneOutcome>> start(std::uint8_t max_lanes) {
    auto h = rt::spawn(
        ex(), manage_extra_lanes(LaneManagerInput{manifest.transfer_id, opener(), context(), manager_stop, max_lanes}));
    testing::run_ready(ioc);
    return h;
  }
  // One tick that saw `rate` bytes per second, with the queue kept full.
  void tick_at(double rate, bool keep_full = true) {
    if (keep_full && queue->producing()) fill_queue();
    // The 4 goes with a tick of a quarter second: 1200 bytes per second adds 300 bytes, and the
    // manager measures 1200 again.
    add_bytes(static_cast<std::uint64_t>(rate / 4));
    tick();
  }
  std::vector<LaneOutcome> finish(rt::TaskHandle<std::vector<LaneOutcome>>& h) {
    // The manager is stopped first, so that far_ends does not grow while the readers hold pointers
    // into it.
    manager_stop.cancel();
    queue->finish_producing();
    std::vector<rt::TaskHandle<std::vector<protocol::Envelope>>> readers;
    auto drain = [](SessionStream* s) -> rt::Task<std::vector<protocol::Envelope>> {
      std::vector<protocol::Envelope> out;
      for (;;) {
        auto e = co_await s->recv_envelope();
        if (!e || !*e) co_return out;
        out.push_back(std::move(**e));
      }
    };
    // The far ends must be read before waiting for h: a lane stuck in a write to a peer that does
    // not read could not end.
    for (auto& end : *far_ends) readers.push_back(rt::spawn(ex(), drain(&end)));
    EXPECT_TRUE(run_until([&] { return h.is_finished(); }));
    auto outcomes = run(h.join());
    EXPECT_TRUE(outcomes);
    for (auto& r : readers) {
      auto records = run(r.join());
      EXPECT_TRUE(records && !records->empty() && records->front().ty == MessageType::FileLane);
    }
    return outcomes ? std::move(*outcomes) : std::vector<LaneOutcome>{};
  }
};

TEST_F(ManagerTest, KeepsALaneThatPaysAndRetiresOneThatDoesNot) {
  auto h = start(4);
  tick_at(0);     // baseline
  tick_at(1000);  // the queue is full: lane 1 comes
  EXPECT_EQ(far_ends->size(), 1U);
  tick_at(1000);
  tick_at(1200);  // 20 % more: kept
  ASSERT_TRUE(log.find("vhb_transfer::send", "extra lane kept"));
  EXPECT_EQ(log.find("vhb_transfer::send", "extra lane kept")->value("lanes"), "2");
  tick_at(1200);  // lane 2 comes
  EXPECT_EQ(far_ends->size(), 2U);
  tick_at(5000);
  // The base is now 1200, so the lane needed 1380 to stay; the 5000 of the tick between is not
  // counted in its favour.
  tick_at(1300);  // under 15 % more than when it came: retired
  auto retired = log.find("vhb_transfer::send", "extra lane retired");
  ASSERT_TRUE(retired);
  // The count still includes the lane being retired: the main one and two extra.
  EXPECT_EQ(retired->value("lanes"), "3");
  EXPECT_EQ(retired->value("base_rate"), "1200");
  // Two lanes run and the limit is 4, so it is the earlier retirement that stops growth.
  for (int i = 0; i < 6; ++i) tick_at(9000);  // the queue stays full, yet no lane comes
  EXPECT_EQ(far_ends->size(), 2U);

  const auto outcomes = finish(h);
  ASSERT_EQ(outcomes.size(), 2U);
  // A retired lane ends like one that ran out of jobs, not as a failure.
  for (const auto& o : outcomes) EXPECT_EQ(o.kind, LaneOutcome::Kind::finished);
}

// A new lane needs both a full queue and a producer still at work. The first two ticks lack the
// one, the last two the other.
TEST_F(ManagerTest, NoLaneOnceTheProducerIsDoneOrTheQueueHasRoom) {
  auto h = start(4);
  tick_at(0, false);
  tick_at(1000, false);  // room in the queue: the disk is the limit
  fill_queue();
  queue->finish_producing();  // full, but the producer has queued its last job
  tick_at(1000);
  tick_at(1000);
  EXPECT_TRUE(far_ends->empty());
  EXPECT_TRUE(finish(h).empty());
}

}  // namespace
}  // namespace vhb::transfer
