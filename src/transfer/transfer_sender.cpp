#include "transfer/transfer_sender.hpp"

#include <boost/asio/this_coro.hpp>
#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

#include "codec/api.hpp"
#include "log/log.hpp"
#include "rt/deadline.hpp"
#include "rt/heap_trim.hpp"
#include "transfer/chunk_producer.hpp"
#include "transfer/lane_job_queue.hpp"
#include "transfer/manifest_builder.hpp"
#include "session/feature_stream.hpp"
#include "protocol/capability.hpp"
#include "transfer/transfer_messages.hpp"
#include "transfer/transfer_results.hpp"

namespace vhb::transfer {

namespace {

using protocol::MessageType;

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
  return out;
}

template <class T>
std::string task_failure_text(const rt::TaskHandle<T>& handle, rt::JoinError error, std::string_view what) {
  if (error == rt::JoinError::failed) {
    try {
      if (auto e = handle.exception()) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      return fmt::format("{} failed: {}", what, ex.what());
    } catch (...) {
    }
    return fmt::format("{} failed", what);
  }
  return fmt::format("{} was cancelled", what);
}

// Checks the receiver's resume points against the manifest.
TransferResult<void> check_resume(const TransferManifest& manifest, std::span<const std::uint64_t> resume) {
  if (resume.size() != manifest.files.size()) return TransferError::protocol("resume vector length mismatch");
  for (std::size_t i = 0; i < resume.size(); ++i)
    if (resume[i] > chunk_count(manifest.files[i].size, manifest.chunk_size))
      return TransferError::protocol("resume point beyond file");
  return {};
}

// Writes the offer and reads the acceptance (steps before any data moves).
rt::Task<TransferResult<FileAccept>> offer_and_await_accept(session::SessionStreamReader& reader,
                                                            session::SessionStreamWriter& writer,
                                                            const TransferManifest& manifest,
                                                            rt::CancellationToken cancel) {
  auto offering = writer.send_payload(MessageType::FileOffer, codec::to_cbor(manifest));
  auto offered = co_await std::move(offering);
  if (!offered) co_return TransferError::session(offered.error());
  auto flushing = writer.flush();
  auto flushed = co_await std::move(flushing);
  if (!flushed) co_return TransferError::session(flushed.error());

  auto answering = rt::with_deadline(cancel, kAcceptWaitLimit, reader.recv<FileAccept>(MessageType::FileAccept));
  auto answer = co_await std::move(answering);
  if (!answer) {
    if (answer.error() == rt::DeadlineError::cancelled) co_return TransferError::cancelled();
    co_return TransferError::rejected("no answer from receiver");
  }
  if (!*answer) co_return TransferError::session(answer->error());
  co_return std::move(**answer);
}

// The receiver's verdict replaces a failing sender's own only when it says
// more: a file that failed verification, or the receiver's Error message.
bool receiver_verdict_wins(const TransferError& e) {
  return e.kind() == TransferError::Kind::FileVerification ||
         (e.kind() == TransferError::Kind::Session &&
          e.session_error().kind() == session::SessionError::Kind::PeerError);
}

rt::Task<TransferResult<void>> read_results(std::shared_ptr<session::SessionStreamReader> reader, std::uint64_t files) {
  auto reading = read_transfer_results_from(*reader, files);
  co_return co_await std::move(reading);
}

// Releasing a stream's reading half before the peer's end resets the stream,
// and a reset may take our own last records with it: read the receiver's end.
rt::Task<void> read_to_end(std::shared_ptr<session::SessionStreamReader> reader) {
  for (;;) {
    auto next = co_await reader->recv_envelope();
    if (!next || !*next) co_return;
  }
}

// What the producer's calls share, one call at a time: the producer and
// what it reads from.
struct ProducerRun {
  ProducerRun(std::shared_ptr<const TransferManifest> m, SharedSources p, std::vector<std::uint64_t> r, bool small,
              bool batch)
      : manifest(std::move(m)),
        paths(std::move(p)),
        resume(std::move(r)),
        input{*manifest, paths.paths(), resume, small, batch},
        producer(input) {}
  ProducerRun(const ProducerRun&) = delete;
  ProducerRun& operator=(const ProducerRun&) = delete;

  std::shared_ptr<const TransferManifest> manifest;
  SharedSources paths;
  std::vector<std::uint64_t> resume;
  ProducerInput input;
  ChunkProducer producer;
};

// The producer's task: a pool call reads until the lanes' queue is full,
// then the task waits here, holding no thread, until the lanes have taken a
// job. A thread that waited for room would wait for the lanes' seals, queued
// on the same pools: enough sends at once would hold every thread that way.
rt::Task<TransferResult<void>> run_producer(rt::WorkerPool workers, std::shared_ptr<ProducerRun> run,
                                            std::shared_ptr<LaneJobQueue> queue, rt::CancellationToken lanes_stop,
                                            rt::CancellationToken cancel) {
  struct Finish {
    std::shared_ptr<LaneJobQueue> queue;
    ~Finish() { queue->finish_producing(); }
  } const finish{queue};
  for (;;) {
    auto filling = rt::run_blocking(workers, [run, queue, lanes_stop, cancel] {
      return fill_for_sender(run->producer, queue->producer_side(), lanes_stop, cancel);
    });
    auto filled = co_await std::move(filling);
    if (!filled) co_return TransferError::protocol("chunk producer did not run: worker pool stopped");
    if (!*filled) co_return filled->error();
    if (**filled) co_return TransferResult<void>();
    auto waiting = queue->room(lanes_stop);
    co_await std::move(waiting);
  }
}

}  // namespace

std::uint64_t resumed_bytes_of(const TransferManifest& manifest, std::span<const std::uint64_t> resume) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < manifest.files.size() && i < resume.size(); ++i)
    total += std::min(manifest.files[i].size, saturating_product(resume[i], manifest.chunk_size));
  return total;
}

std::uint64_t bulk_bytes_of(const TransferManifest& manifest, std::span<const std::uint64_t> resume, bool small_files) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < manifest.files.size() && i < resume.size(); ++i) {
    const std::uint64_t size = manifest.files[i].size;
    if (small_files && resume[i] == 0 && size <= manifest.chunk_size) continue;
    const std::uint64_t held = saturating_product(resume[i], manifest.chunk_size);
    total += size > held ? size - held : 0;
  }
  return total;
}

std::optional<rt::TaskHandle<std::vector<LaneOutcome>>> spawn_lane_manager(rt::Executor ex, LaneManagerInput input) {
  if (!input.opener) return std::nullopt;
  return rt::spawn(std::move(ex), manage_extra_lanes(std::move(input)), false);
}

namespace {

// However a send ends, aborted included, the producer's task sees the
// queue closed and ends.
struct ReleaseProducer {
  rt::CancellationToken stop;
  std::shared_ptr<LaneJobQueue> queue;
  ~ReleaseProducer() {
    stop.cancel();
    queue->close();
  }
};

// The tracker the lanes share, counting from what the receiver holds already.
std::shared_ptr<SharedProgress> shared_progress(std::optional<ProgressSink> sink, const TransferManifest& manifest,
                                                const identity::DeviceId& peer, std::uint64_t resumed) {
  ProgressTracker tracker(std::move(sink), manifest, false, peer);
  tracker.bytes_done = resumed;
  tracker.resumed_from = resumed;
  return std::make_shared<SharedProgress>(std::move(tracker));
}

// What the lanes leave once they are done: the send's first failure, and the
// extra lanes, held open until the send ends.
struct LanesDone {
  std::optional<TransferError> failure;
  std::vector<session::SessionStream> kept;
};

// The main lane on the offer's stream until the queue is exhausted, then the
// extra lanes' manager stopped and its lanes' outcomes gathered.
rt::Task<LanesDone> run_lanes(session::SessionStreamWriter& writer, const LaneContext& lanes,
                              const std::optional<rt::TaskHandle<std::vector<LaneOutcome>>>& manager,
                              const rt::CancellationToken& lanes_stop, const rt::CancellationToken& manager_stop) {
  LanesDone done;
  auto main_running = run_lane(writer, lanes, lanes_stop);
  auto main_lane = co_await std::move(main_running);
  if (!main_lane) {
    lanes_stop.cancel();
    done.failure = main_lane.error();
  }
  manager_stop.cancel();
  if (!manager) co_return done;
  auto joining = manager->join();
  auto outcomes = co_await std::move(joining);
  if (!outcomes) {
    lanes_stop.cancel();
    if (!done.failure)
      done.failure = TransferError::protocol(task_failure_text(*manager, outcomes.error(), "lane manager"));
    co_return done;
  }
  for (auto& outcome : *outcomes) {
    if (outcome.kind == LaneOutcome::Kind::finished) {
      done.kept.push_back(std::move(*outcome.stream));
    } else if (outcome.kind == LaneOutcome::Kind::failed) {
      lanes_stop.cancel();
      if (!done.failure) done.failure = outcome.error;
      if (outcome.stream) done.kept.push_back(std::move(*outcome.stream));
    }
  }
  co_return done;
}

// The producer's end, once the queue is closed: its failure is the send's
// unless the send failed first.
rt::Task<void> join_producer(const rt::TaskHandle<TransferResult<void>>& producer,
                             std::optional<TransferError>& failure) {
  auto producer_joining = producer.join();
  auto produced = co_await std::move(producer_joining);
  if (!produced) {
    if (!failure) failure = TransferError::protocol(task_failure_text(producer, produced.error(), "chunk producer"));
  } else if (!*produced && !failure) {
    failure = produced->error();
  }
}

// Every job sent: the last progress record, then the end of the transfer on
// the main stream, with the count of extra lanes when there may be some.
rt::Task<session::SessionResult<void>> announce_complete(session::SessionStreamWriter& writer, SharedProgress& progress,
                                                         bool multi_lane, std::size_t extra_lanes) {
  {
    std::lock_guard lock(progress.mutex);
    progress.tracker.report(true);
  }
  auto completing =
      multi_lane ? writer.send(MessageType::TransferComplete, TransferComplete{static_cast<std::uint8_t>(extra_lanes)})
                 : writer.send_empty(MessageType::TransferComplete);
  auto completed = co_await std::move(completing);
  if (completed) {
    auto flushing = writer.flush();
    completed = co_await std::move(flushing);
  }
  co_return completed;
}

// A failed send: a cancel is told to the receiver and ends the stream;
// any other failure gives way to the receiver's own verdict when that says more.
rt::Task<TransferError> end_failed_send(session::SessionStreamWriter& writer,
                                        const rt::TaskHandle<TransferResult<void>>& results, TransferError failure) {
  if (failure.kind() == TransferError::Kind::Cancelled) {
    auto cancelling = writer.send(MessageType::FileCancel, FileCancel{std::string(kCancelledBySender)});
    (void)co_await std::move(cancelling);
    auto ending = writer.write_end();
    (void)co_await std::move(ending);
    results.abort();
    co_return TransferError::cancelled();
  }
  auto looking = rt::with_deadline(rt::never_cancelled(), kFailureResultLook, results.join());
  auto looked = co_await std::move(looking);
  if (looked && *looked && !**looked && receiver_verdict_wins((**looked).error())) failure = (**looked).error();
  results.abort();
  co_return failure;
}

// A send whose jobs all went out: the receiver's acknowledgement awaited,
// then the stream ended and the receiver's end read.
rt::Task<TransferResult<void>> await_acknowledgement(session::SessionStreamWriter& writer,
                                                     const rt::TaskHandle<TransferResult<void>>& results,
                                                     std::shared_ptr<session::SessionStreamReader> results_half,
                                                     rt::CancellationToken cancel) {
  auto acknowledging = rt::with_deadline(cancel, kAcknowledgementWaitLimit, results.join());
  auto acknowledged = co_await std::move(acknowledging);
  if (!acknowledged) {
    results.abort();
    if (acknowledged.error() == rt::DeadlineError::cancelled) co_return TransferError::cancelled();
    co_return TransferError::session(session::SessionError::closed("no acknowledgement from the receiver"));
  }
  if (!*acknowledged)
    co_return TransferError::protocol(task_failure_text(results, acknowledged->error(), "result reader"));
  if (!**acknowledged) co_return (**acknowledged).error();
  auto ending = writer.write_end();
  (void)co_await std::move(ending);
  auto leaving =
      rt::with_deadline(rt::never_cancelled(), session::kStreamCloseDrain, read_to_end(std::move(results_half)));
  (void)co_await std::move(leaving);
  co_return TransferResult<void>();
}

TransferSummary summary_of(const TransferManifest& manifest, std::uint64_t resumed, rt::Instant started) {
  const auto elapsed = rt::clock().now() - started;
  TransferSummary summary;
  summary.transfer_id = manifest.transfer_id;
  summary.files = manifest.files.size();
  summary.bytes = manifest.total_size;
  summary.resumed_bytes = resumed;
  summary.elapsed_ms =
      elapsed.count() < 0
          ? 0
          : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  return summary;
}

}  // namespace

rt::Task<TransferResult<TransferSummary>> send_files_to_device(rt::WorkerPool workers, SendFilesInput input,
                                                               AcceptSeen on_accept) {
  const rt::Instant started = rt::clock().now();
  const rt::CancellationToken cancel = input.cancel;
  if (cancel.is_cancelled()) co_return TransferError::cancelled();
  auto ex = co_await boost::asio::this_coro::executor;
  const rt::HeapChurn churn(ex, workers);
  const std::shared_ptr<const TransferManifest> manifest = input.manifest.shared();
  auto [reader, writer] = std::move(input.stream).into_halves();

  // Offering: the manifest out, the receiver's acceptance and resume points in.
  auto accepting = offer_and_await_accept(reader, writer, *manifest, cancel);
  auto accepted = co_await std::move(accepting);
  if (!accepted) co_return accepted.error();
  FileAccept accept = std::move(*accepted);
  if (auto checked = check_resume(*manifest, accept.resume); !checked) co_return checked.error();
  if (on_accept) on_accept(accept.resume);

  // Starting: the result reader, the producer, and the manager of extra lanes.
  // Kept beside the result reader, to read the receiver's end after success.
  auto results_half = std::make_shared<session::SessionStreamReader>(std::move(reader));
  auto results = rt::spawn(ex, read_results(results_half, manifest->files.size()), false);
  const std::uint64_t resumed = resumed_bytes_of(*manifest, accept.resume);
  auto progress = shared_progress(std::move(input.progress), *manifest, input.peer, resumed);
  const std::uint64_t bulk = bulk_bytes_of(*manifest, accept.resume, accept.small_files);
  const rt::CancellationToken lanes_stop;
  auto queue = std::make_shared<LaneJobQueue>();
  const ReleaseProducer release_producer{lanes_stop, queue};
  // The resume points are read for the last time here: the producer takes them.
  auto reading = std::make_shared<ProducerRun>(manifest, std::move(input.paths), std::move(accept.resume),
                                               accept.small_files, accept.batch);
  auto producer = rt::spawn(ex, run_producer(workers, reading, queue, lanes_stop, cancel), false);
  const LaneContext lanes{queue,    progress,         cancel, lanes_stop, accepts_zstd(accept.codecs),
                          manifest, workers.compute()};
  const bool multi_lane = accept.lanes >= 2;
  const rt::CancellationToken manager_stop;
  LaneOpener opener = multi_lane && bulk >= kMinBulkForExtraLanes ? std::move(input.lane_opener) : LaneOpener{};
  auto manager = spawn_lane_manager(
      ex, LaneManagerInput{manifest->transfer_id, std::move(opener), lanes, manager_stop,
                           max_lanes_for(accept.lanes, std::max(1U, std::thread::hardware_concurrency()))});

  // Sending, on every lane, until the producer has queued its last job.
  auto running = run_lanes(writer, lanes, manager, lanes_stop, manager_stop);
  LanesDone done = co_await std::move(running);
  std::optional<TransferError>& failure = done.failure;
  queue->close();
  auto producer_joining = join_producer(producer, failure);
  co_await std::move(producer_joining);
  // Once the caller has cancelled, the send ends as cancelled whatever the
  // lanes met meanwhile: a write that the receiver refused on seeing the
  // transfer stop is the cancel's doing, not a failure of its own.
  if (cancel.is_cancelled()) failure = TransferError::cancelled();

  // Ending: the transfer's end announced, then acknowledged.
  if (!failure) {
    auto completing = announce_complete(writer, *progress, multi_lane, done.kept.size());
    if (auto completed = co_await std::move(completing); !completed)
      failure = TransferError::session(completed.error());
  }
  if (failure) {
    lanes_stop.cancel();
    auto ending = end_failed_send(writer, results, std::move(*failure));
    co_return co_await std::move(ending);
  }
  auto acknowledging = await_acknowledgement(writer, results, results_half, cancel);
  if (auto acknowledged = co_await std::move(acknowledging); !acknowledged) co_return acknowledged.error();
  co_return summary_of(*manifest, resumed, started);
}

rt::Task<TransferResult<TransferSummary>> send_files_on_session(rt::WorkerPool workers, session::Session session,
                                                                std::vector<SendItem> items, identity::DeviceId own_id,
                                                                std::optional<ProgressSink> progress,
                                                                rt::CancellationToken cancel,
                                                                std::function<void(const std::string&)> on_manifest) {
  const identity::DeviceId target = session.peer().device_id;
  auto building = rt::run_blocking(
      workers, [items, own_id, target] { return build_transfer_manifest(items, own_id, target, kDefaultChunkSize); },
      cancel);
  auto built = co_await std::move(building);
  if (!built) co_return TransferError::cancelled();
  if (!*built) co_return built->error();
  if (on_manifest) on_manifest((*built)->manifest.transfer_id);
  // Held once for every attempt below, so that none copies them.
  const SharedManifest manifest(std::move((*built)->manifest));
  const SharedSources sources(std::move((*built)->sources));
  for (bool resent = false;; resent = true) {
    auto opening = session::open_feature_stream(session, protocol::Capability::FileTransfer);
    auto opened = co_await std::move(opening);
    if (!opened) co_return TransferError::session(opened.error());
    std::vector<std::uint64_t> resume;
    SendFilesInput input{std::move(*opened), manifest, sources, target, progress, cancel, session_lane_opener(session)};
    auto sending = send_files_to_device(workers, std::move(input), [&resume](std::span<const std::uint64_t> points) {
      resume.assign(points.begin(), points.end());
    });
    auto sent = co_await std::move(sending);
    if (sent || resent || cancel.is_cancelled()) co_return sent;
    const TransferError& e = sent.error();
    if (e.kind() != TransferError::Kind::FileVerification || e.file() >= resume.size() || resume[e.file()] == 0)
      co_return sent;
    VHB_LOG_INFO(kSendLogTarget, "a resumed file failed its whole-file check; sending it again whole",
                 log::field("file", e.file()), log::field("transfer_id", manifest->transfer_id));
  }
}

}  // namespace vhb::transfer
