#include "transfer/sender_lanes.hpp"

#include <boost/asio/this_coro.hpp>
#include <algorithm>
#include <cassert>
#include <deque>
#include <exception>
#include <random>
#include <type_traits>
#include <utility>

#include "codec/api.hpp"
#include "log/log.hpp"
#include "protocol/capability.hpp"
#include "rt/deadline.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "session/feature_stream.hpp"
#include "transfer/record_room.hpp"
#include "transfer/transfer_messages.hpp"

namespace vhb::transfer {

namespace {

// Records whose data is smaller say little about the network's rate.
constexpr std::size_t kMinRateSample = 65'536;

using protocol::MessageType;

// When both tokens have fired, which one the lane heeds is not fixed.
bool coin() {
  thread_local std::minstd_rand rng{std::random_device{}()};
  return (rng() & 1U) != 0;
}

// What a lane does about its tokens: none when neither has fired.
std::optional<TransferResult<void>> heed_tokens(const rt::CancellationToken& cancel,
                                                const rt::CancellationToken& stop) {
  const bool cancelled = cancel.is_cancelled();
  const bool stopped = stop.is_cancelled();
  if (cancelled && (!stopped || coin())) return TransferResult<void>(TransferError::cancelled());
  if (stopped) return TransferResult<void>();
  return std::nullopt;
}

// A job's record, laid out around its data in the buffer it is sent from
// (the job's own, the compressor's output, or a batch's joined files), or
// encoded whole where there is no such buffer (FileEnd) or it lacks room.
struct JobRecord {
  MessageType type;
  session::PayloadBuffer* in_place = nullptr;
  std::vector<std::uint8_t> payload;  // when not in place
  std::size_t data_size = 0;          // the "data" field as sent
  bool sampled = false;               // a chunk or a batch: its write measures the network
};

// The record's bytes before and after its data, written by one CborWriter.
struct RecordEdges {
  std::vector<std::uint8_t> bytes;
  std::size_t head_size = 0;
  std::span<const std::uint8_t> head() const { return std::span(bytes).first(head_size); }
  std::span<const std::uint8_t> tail() const { return std::span(bytes).subspan(head_size); }
};

// The record whose data are the first `data_size` bytes of `buffer`'s tail:
// its head written in front of them and its tail behind, so that the record
// is sealed from where the data lie. Without the room, a copied record.
JobRecord around_data(MessageType type, session::PayloadBuffer& buffer, std::size_t data_size, const RecordEdges& edges,
                      bool sampled) {
  JobRecord r{type, nullptr, {}, data_size, sampled};
  const std::span<std::uint8_t> room = buffer.tail();
  const auto head = edges.head();
  const auto tail = edges.tail();
  buffer.clear();
  if (data_size + tail.size() <= room.size() &&
      buffer.headroom() >= head.size() + session::PayloadBuffer::kSessionHeadroom) {
    std::copy(tail.begin(), tail.end(), room.begin() + static_cast<std::ptrdiff_t>(data_size));
    buffer.resize(data_size + tail.size());
    buffer.prepend(head);
    r.in_place = &buffer;
    return r;
  }
  r.payload.reserve(head.size() + data_size + tail.size());
  r.payload.assign(head.begin(), head.end());
  r.payload.insert(r.payload.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(data_size));
  r.payload.insert(r.payload.end(), tail.begin(), tail.end());
  return r;
}

JobRecord chunk_record(ChunkCompressor& compressor, ChunkJob& job) {
  const auto encoded = compressor.encode_chunk(job.file, job.index, job.data.data());
  const std::uint8_t z = encoded.compressed ? kCodecZstd : kCodecRaw;
  RecordEdges edges;
  codec::CborWriter w(edges.bytes);
  if (!job.hash) job.hash = crypto::blake3_hash(job.data.data());
  write_file_chunk_head(w, job.file, job.index, *job.hash, encoded.bytes.size(), z);
  edges.head_size = edges.bytes.size();
  write_file_chunk_tail(w, z);
  session::PayloadBuffer& from = encoded.compressed ? compressor.output() : job.data.payload();
  return around_data(MessageType::FileChunk, from, encoded.bytes.size(), edges, true);
}

JobRecord small_record(SmallJob& job) {
  const auto data = job.data.data();
  RecordEdges edges;
  codec::CborWriter w(edges.bytes);
  write_file_small_head(w, job.file, job.hash, data.size());
  edges.head_size = edges.bytes.size();
  return around_data(MessageType::FileSmall, job.data.payload(), data.size(), edges, false);
}

// The batch's files go one after another into `joined`, the one copy they
// take on their way out; compressed, they go from the compressor's output.
JobRecord batch_record(ChunkCompressor& compressor, const BatchJob& job, session::PayloadBuffer& joined) {
  std::vector<BatchEntry> entries;
  entries.reserve(job.files.size());
  std::size_t total = 0;
  for (const auto& [file, bytes] : job.files) total += bytes.size();
  joined = session::PayloadBuffer(batch_head_room(job.files.size()), total + kRecordTailRoom);
  std::size_t offset = 0;
  assert(job.hashes.size() == job.files.size());
  for (std::size_t i = 0; i < job.files.size(); ++i) {
    const auto& [file, bytes] = job.files[i];
    entries.push_back(BatchEntry{file, static_cast<std::uint32_t>(bytes.size()), job.hashes[i]});
    std::copy(bytes.begin(), bytes.end(), joined.tail().begin() + static_cast<std::ptrdiff_t>(offset));
    offset += bytes.size();
  }
  const auto encoded = compressor.encode_batch(joined.tail().first(total));
  const std::uint8_t z = encoded.compressed ? kCodecZstd : kCodecRaw;
  RecordEdges edges;
  codec::CborWriter w(edges.bytes);
  write_file_batch_head(w, entries, encoded.bytes.size(), z);
  edges.head_size = edges.bytes.size();
  write_file_batch_tail(w, z);
  session::PayloadBuffer& from = encoded.compressed ? compressor.output() : joined;
  return around_data(MessageType::FileBatch, from, encoded.bytes.size(), edges, true);
}

JobRecord job_record(ChunkCompressor& compressor, LaneJob& job, session::PayloadBuffer& joined) {
  return std::visit(
      [&](auto& j) -> JobRecord {
        using J = std::decay_t<decltype(j)>;
        if constexpr (std::is_same_v<J, ChunkJob>) {
          return chunk_record(compressor, j);
        } else if constexpr (std::is_same_v<J, EndJob>) {
          return {MessageType::FileEnd, nullptr, codec::to_cbor(FileEnd{j.file, WireHash(j.hash)}), 0, false};
        } else if constexpr (std::is_same_v<J, SmallJob>) {
          return small_record(j);
        } else {
          return batch_record(compressor, j, joined);
        }
      },
      job);
}

// The file whose bytes the job carries (a batch's last).
std::optional<std::uint32_t> file_of(const LaneJob& job) {
  if (const auto* b = std::get_if<BatchJob>(&job)) {
    if (b->files.empty()) return std::nullopt;
    return b->files.back().first;
  }
  return std::visit(
      [](const auto& j) -> std::optional<std::uint32_t> {
        if constexpr (requires { j.file; }) return j.file;
        return std::nullopt;
      },
      job);
}

// Progress counts file bytes, never bytes on the wire.
void credit_progress(SharedProgress& progress, const LaneJob& job, const TransferManifest* manifest) {
  std::lock_guard lock(progress.mutex);
  auto& t = progress.tracker;
  if (const auto file = file_of(job); manifest != nullptr && file && *file < manifest->files.size()) {
    t.current_file = manifest->files[*file].joined_path();
  }
  bool force = false;
  if (const auto* c = std::get_if<ChunkJob>(&job)) {
    t.bytes_done += c->data.data().size();
  } else if (std::holds_alternative<EndJob>(job)) {
    t.files_done += 1;
    force = true;
  } else if (const auto* s = std::get_if<SmallJob>(&job)) {
    t.bytes_done += s->data.data().size();
    t.files_done += 1;
  } else if (const auto* b = std::get_if<BatchJob>(&job)) {
    for (const auto& [file, bytes] : b->files) t.bytes_done += bytes.size();
    t.files_done += b->files.size();
  }
  t.report(force);
}

rt::Task<session::SessionResult<void>> announce_lane(session::SessionStream& stream, std::string transfer_id,
                                                     std::uint8_t lane) {
  auto announcing = stream.send(MessageType::FileLane, FileLane{std::move(transfer_id), lane});
  auto announced = co_await std::move(announcing);
  if (!announced) co_return announced.error();
  auto flushing = stream.writer().flush();
  co_return co_await std::move(flushing);
}

LaneOutcome failed_lane(TransferError error) {
  LaneOutcome out;
  out.kind = LaneOutcome::Kind::failed;
  out.error = std::move(error);
  return out;
}

std::string describe_failure(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("extra lane task failed: ") + ex.what();
  } catch (...) {
  }
  return "extra lane task failed";
}

// One extra lane as a task of the manager: its outcome goes into `outcomes`
// when it ends, so the list is in the order the lanes ended.
rt::Task<void> run_extra_lane(LaneOpener opener, std::string transfer_id, std::uint8_t lane, LaneContext lanes,
                              rt::CancellationToken retire, std::shared_ptr<std::vector<LaneOutcome>> outcomes) {
  std::optional<LaneOutcome> outcome;
  std::exception_ptr failure;
  try {
    auto task = extra_lane_task(std::move(opener), std::move(transfer_id), lane, lanes, std::move(retire));
    outcome = co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!outcome) {
    // Its stream is gone; the others must not go on sending a transfer that lost jobs.
    lanes.lanes_stop.cancel();
    outcome = failed_lane(TransferError::protocol(describe_failure(failure)));
  }
  outcomes->push_back(std::move(*outcome));
  if (failure && rt::is_abort(failure)) std::rethrow_exception(failure);
}

}  // namespace

namespace {

// Small files from this size on are sent from the pool: below it the
// hand-over costs more than the sealing.
constexpr std::size_t kSealAwayMin = 256 * 1024;

// Jobs whose record is built and sealed on the pool in one call: chunks
// (hashed, maybe compressed), batches (joined, maybe compressed) and large
// small files. FileEnd and the other small files are sent from here.
bool built_away(const LaneJob& job) {
  if (std::holds_alternative<ChunkJob>(job) || std::holds_alternative<BatchJob>(job)) return true;
  const auto* small = std::get_if<SmallJob>(&job);
  return small != nullptr && small->data.data().size() >= kSealAwayMin;
}

// What the pool call gives back: the sealed record and its rate sample's
// start, taken right after the record was built.
struct BuiltAway {
  session::SessionResult<session::SealedMessage> sealed;
  std::size_t data_size = 0;
  bool sampled = false;
  rt::Instant started{};
};

// The pool's part of a record: built from the job and sealed.
BuiltAway build_and_seal(ChunkCompressor& compressor, LaneJob& job, session::PayloadBuffer& joined,
                         session::PendingSeal& pending) {
  JobRecord record = job_record(compressor, job, joined);
  BuiltAway out{session::SealedMessage(), record.data_size, record.sampled, rt::clock().now()};
  out.sealed = record.in_place != nullptr ? pending.seal(record.type, *record.in_place)
                                          : pending.seal(record.type, std::span<const std::uint8_t>(record.payload));
  joined = session::PayloadBuffer();  // sealed elsewhere now: freed here, off the network thread
  return out;
}

// The network's rate as one record's write measured it, from `started` until now.
std::optional<double> network_rate_sample(std::size_t data_size, rt::Instant started) {
  if (data_size < kMinRateSample) return std::nullopt;
  const double seconds = std::chrono::duration<double>(rt::clock().now() - started).count();
  if (seconds <= 0) return std::nullopt;
  return static_cast<double>(data_size) / seconds;
}

}  // namespace

rt::Task<session::SessionResult<std::size_t>> send_job_record(session::SessionStreamWriter& writer,
                                                              std::shared_ptr<LaneWork> work) {
  JobRecord record = job_record(work->compressor, work->job, work->joined);
  const rt::Instant started = rt::clock().now();
  auto sending = record.in_place != nullptr ? writer.send_payload_in_place(record.type, *record.in_place)
                                            : writer.send_payload(record.type, std::move(record.payload));
  auto sent = co_await std::move(sending);
  if (!sent) co_return sent.error();
  work->joined = session::PayloadBuffer();  // a batch's copy is not kept between jobs
  if (record.sampled) {
    if (const auto rate = network_rate_sample(record.data_size, started)) work->compressor.add_network_rate(*rate);
  }
  co_return record.data_size;
}

namespace {

// Records a lane keeps begun at once: while one is written, the next is
// built and sealed, so that neither the network thread nor the pool waits
// for the other.
constexpr std::size_t kRecordsInFlight = 2;

// A job whose record is being built and sealed on the lane's strand.
struct RecordSlot {
  LaneJob job;
  session::PayloadBuffer joined;
};
struct InFlight {
  std::shared_ptr<RecordSlot> slot;
  rt::TaskHandle<rt::BlockingResult<BuiltAway>> call;
};

// The lane's records in flight, their calls aborted when the lane ends.
struct Flight {
  std::deque<InFlight> records;
  ~Flight() {
    for (auto& r : records) r.call.abort();
  }
};

// The job if one is there to take now and no other lane waits for it.
std::optional<LaneJob> take_at_hand(LaneJobQueue& queue) {
  auto turn = queue.turn().try_lock();
  if (!turn) return std::nullopt;
  return queue.try_next();
}

// One lane's own part while it runs: where its records are built and
// sealed, and those it has begun and not yet written.
struct LaneRun {
  LaneRun(session::SessionStreamWriter& w, const LaneContext& l)
      : writer(w), lanes(l), work(std::make_shared<LaneWork>(l.zstd)) {
    if (lanes.sealers) strand = lanes.sealers->lane();
  }

  // Writes the oldest record in flight.
  rt::Task<session::SessionResult<void>> write_oldest();
  // Begins building and sealing the job's record on the strand, behind those in flight.
  void build_away(const rt::Executor& ex, LaneJob&& job, session::PendingSeal&& pending);

  session::SessionStreamWriter& writer;
  const LaneContext& lanes;
  std::optional<rt::SerialLane> strand;
  // Its compressor is used on the strand only, when there is one; rate
  // samples reach it with the next call.
  const std::shared_ptr<LaneWork> work;
  std::vector<double> samples;
  Flight flight;
  rt::Instant last_written = rt::clock().now();
};

rt::Task<session::SessionResult<void>> LaneRun::write_oldest() {
  InFlight record = std::move(flight.records.front());
  flight.records.pop_front();
  auto joining = record.call.join();
  auto joined = co_await std::move(joining);
  if (!joined) {
    if (auto e = record.call.exception()) std::rethrow_exception(e);
  }
  // The half stays inside the unwritten message, so later writes fail too.
  if (!joined || !*joined) co_return session::SessionError::protocol("worker pool stopped");
  BuiltAway& built = **joined;
  if (!built.sealed) co_return built.sealed.error();
  // Its network time starts once it could go out: built, and the one before it written.
  const rt::Instant started = std::max(built.started, last_written);
  auto writing = writer.write_sealed(std::move(*built.sealed));
  auto written = co_await std::move(writing);
  if (!written) co_return written.error();
  last_written = rt::clock().now();
  if (built.sampled) {
    if (const auto rate = network_rate_sample(built.data_size, started)) samples.push_back(*rate);
  }
  credit_progress(*lanes.progress, record.slot->job, lanes.manifest.get());
  co_return session::SessionResult<void>();
}

void LaneRun::build_away(const rt::Executor& ex, LaneJob&& job, session::PendingSeal&& pending) {
  auto slot = std::make_shared<RecordSlot>(RecordSlot{std::move(job), {}});
  // The call owns what it works on, so a lane dropped meanwhile leaves it nothing freed.
  auto building = rt::run_blocking(
      *strand, [work = work, slot, pending = std::move(pending), rates = std::exchange(samples, {})]() mutable {
        for (const double rate : rates) work->compressor.add_network_rate(rate);
        return build_and_seal(work->compressor, slot->job, slot->joined, pending);
      });
  flight.records.push_back(InFlight{slot, rt::spawn(ex, std::move(building), false)});
}

}  // namespace

rt::Task<TransferResult<void>> run_lane(session::SessionStreamWriter& writer, LaneContext lanes,
                                        rt::CancellationToken stop) {
  auto ex = co_await boost::asio::this_coro::executor;
  // One token that fires with either: the waits below take only one.
  const rt::CancellationToken wake = lanes.cancel.child();
  const auto forward = stop.on_cancel([wake] { wake.cancel(); });
  LaneRun run(writer, lanes);

  for (;;) {
    std::optional<LaneJob> job;
    if (run.flight.records.empty()) {
      if (auto heeded = heed_tokens(lanes.cancel, stop)) co_return *heeded;
      auto locking = lanes.queue->turn().lock(wake);
      auto turn = co_await std::move(locking);
      if (!turn) continue;  // a token fired: heeded above
      auto taking = lanes.queue->next(wake);
      auto next = co_await std::move(taking);
      turn->release();
      if (next.wait == LaneJobQueue::Wait::woken) continue;
      if (next.wait == LaneJobQueue::Wait::end) co_return TransferResult<void>();
      job = std::move(next.job);
    } else if (run.flight.records.size() < kRecordsInFlight && !lanes.cancel.is_cancelled() && !stop.is_cancelled()) {
      job = take_at_hand(*lanes.queue);
    }
    if (!job) {
      // Nothing more to begin now (and some in flight): the oldest goes out.
      auto writing = run.write_oldest();
      auto written = co_await std::move(writing);
      if (!written) co_return TransferError::session(written.error());
      continue;
    }
    // A job once taken is sent whatever the tokens say meanwhile; one sent
    // from here goes after every record in flight.
    if (!run.strand || !built_away(*job)) {
      while (!run.flight.records.empty()) {
        auto writing = run.write_oldest();
        auto written = co_await std::move(writing);
        if (!written) co_return TransferError::session(written.error());
      }
      run.work->job = std::move(*job);
      auto sending = send_job_record(writer, run.work);
      auto sent = co_await std::move(sending);
      if (!sent) co_return TransferError::session(sent.error());
      credit_progress(*lanes.progress, run.work->job, lanes.manifest.get());
      continue;
    }
    auto beginning = writer.begin_sealed();
    auto begun = co_await std::move(beginning);
    if (!begun) co_return TransferError::session(begun.error());
    run.build_away(ex, std::move(*job), std::move(*begun));
  }
}

LaneOpener session_lane_opener(session::Session session) {
  return [session]() { return session::open_feature_stream(session, protocol::Capability::FileTransfer); };
}

rt::Task<LaneOutcome> extra_lane_task(LaneOpener opener, std::string transfer_id, std::uint8_t lane, LaneContext lanes,
                                      rt::CancellationToken retire) {
  // Only the opening gives way to a retirement or the time limit. A lane
  // dropped while its announcement goes out, or after, reads to the receiver
  // as a broken transfer; once announced, a retired lane ends as a lane.
  auto opening = rt::with_deadline(retire, kExtraLaneOpenLimit, opener());
  auto opened = co_await std::move(opening);
  if (!opened || !*opened) co_return LaneOutcome{};  // the transfer goes on with the lanes it has
  session::SessionStream stream = std::move(**opened);
  auto announcing = announce_lane(stream, transfer_id, lane);
  if (!co_await std::move(announcing)) co_return LaneOutcome{};
  auto running = run_lane(stream.writer(), lanes, retire);
  auto ran = co_await std::move(running);
  if (ran) {
    auto ending = stream.writer().write_end();
    auto ended = co_await std::move(ending);
    if (ended) {
      LaneOutcome out;
      out.kind = LaneOutcome::Kind::finished;
      out.stream.emplace(std::move(stream));
      co_return out;
    }
    ran = TransferError::session(ended.error());
  }
  // Every other lane stops taking jobs; the sender reports this failure.
  lanes.lanes_stop.cancel();
  LaneOutcome out = failed_lane(ran.error());
  // A lane that heeded the caller's cancel stays open until the sender has
  // said so on the main stream: a lane that simply ended first would read to
  // the receiver as a broken transfer.
  if (ran.error().kind() == TransferError::Kind::Cancelled) out.stream.emplace(std::move(stream));
  co_return out;
}

LaneGrowth::Step LaneGrowth::tick(double rate, bool can_grow) {
  if (first_tick_) {
    first_tick_ = false;  // only sets the baseline
    return Step::none;
  }
  if (countdown_ > 0) {
    if (--countdown_ > 0) return Step::none;
    if (rate >= base_rate_ * 1.15) {
      base_rate_ = rate;
      return Step::keep;
    }
    lanes_ -= 1;
    stopped_ = true;
    return Step::retire;
  }
  if (!stopped_ && lanes_ < max_lanes_ && can_grow) {
    base_rate_ = rate;
    lanes_ += 1;
    countdown_ = 2;
    return Step::add;
  }
  return Step::none;
}

rt::Task<std::vector<LaneOutcome>> manage_extra_lanes(LaneManagerInput input) {
  auto ex = co_await boost::asio::this_coro::executor;
  const LaneContext& lanes = input.lanes;
  LaneGrowth growth(input.max_lanes);
  std::vector<rt::CancellationToken> retire_tokens;
  std::vector<rt::TaskHandle<void>> tasks;
  auto outcomes = std::make_shared<std::vector<LaneOutcome>>();

  const auto bytes_done = [&] {
    std::lock_guard lock(lanes.progress->mutex);
    return lanes.progress->tracker.bytes_done;
  };
  std::uint64_t last_bytes = bytes_done();
  rt::Instant last_time = rt::clock().now();
  for (;;) {
    auto sleeping = rt::sleep_for(kLaneTick, input.manager_stop);
    const auto slept = co_await std::move(sleeping);
    if (slept == rt::WaitStatus::cancelled) break;
    const std::uint64_t bytes = bytes_done();
    const rt::Instant now = rt::clock().now();
    const double seconds = std::chrono::duration<double>(now - last_time).count();
    const double rate = seconds > 0 && bytes >= last_bytes ? static_cast<double>(bytes - last_bytes) / seconds : 0.0;
    last_bytes = bytes;
    last_time = now;
    const bool can_grow = lanes.queue->producing() && lanes.queue->full();
    const std::uint8_t before = growth.lanes();
    switch (growth.tick(rate, can_grow)) {
      case LaneGrowth::Step::none: break;
      case LaneGrowth::Step::add: {
        retire_tokens.push_back(lanes.lanes_stop.child());
        tasks.push_back(rt::spawn(
            ex, run_extra_lane(input.opener, input.transfer_id, before, lanes, retire_tokens.back(), outcomes)));
        break;
      }
      case LaneGrowth::Step::keep:
        VHB_LOG_DEBUG(kSendLogTarget, "extra lane kept", log::field("lanes", unsigned{growth.lanes()}),
                      log::field("rate", rate));
        break;
      case LaneGrowth::Step::retire:
        VHB_LOG_DEBUG(kSendLogTarget, "extra lane retired", log::field("lanes", unsigned{before}),
                      log::field("rate", rate), log::field("base_rate", growth.base_rate()));
        if (!retire_tokens.empty()) retire_tokens.back().cancel();
        break;
    }
  }
  // Each lane task records its own end, however it ended.
  for (auto& task : tasks) {
    auto joining = task.join();
    (void)co_await std::move(joining);
  }
  co_return std::move(*outcomes);
}

std::uint8_t max_lanes_for(std::uint8_t accepted_lanes, unsigned processors) {
  const unsigned by_machine = std::max(2U, std::min(processors, 4U));
  return static_cast<std::uint8_t>(std::min<unsigned>(accepted_lanes, by_machine));
}

}  // namespace vhb::transfer
