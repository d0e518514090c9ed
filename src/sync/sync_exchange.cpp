#include "sync/sync_exchange.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>

#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "codec/text.hpp"
#include "protocol/error_payload.hpp"
#include "protocol/message_type.hpp"
#include "rt/event.hpp"
#include "rt/spawn.hpp"
#include "session/error_reply.hpp"
#include "session/feature_stream.hpp"
#include "session/payloads.hpp"
#include "sync/crash_points.hpp"
#include "sync/folder_scan.hpp"
#include "sync/receive_claims.hpp"
#include "sync/sync_plan.hpp"
#include "sync/sync_registry.hpp"

namespace vhb::sync {

namespace fs = std::filesystem;
using session::ExtendedError;
using session::ExtendedResult;
using protocol::ErrorCode;
using protocol::MessageType;
using session::SessionStream;

namespace {

ExtendedError io_error(const SyncIoError& e) {
  if (e.kind() == SyncIoError::Kind::refusal) return ExtendedError::io_message(e.display());
  return ExtendedError::io(e.code());
}

ExtendedError task_failed() { return ExtendedError::failed("background task failed"); }

// The error reply; the text is owned by the call, whatever the caller built it from.
rt::Task<void> refuse(SessionStream& stream, ErrorCode code, std::string message) {
  auto replying = session::reply_error(stream, code, std::string_view(message));
  co_await std::move(replying);
}

std::uint64_t unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Runs a file step that gives a SyncIoResult on the pool; an Io error, or the task's failure.
template <class F>
rt::Task<ExtendedResult<typename std::invoke_result_t<F&>::value_type>> on_pool(const SyncContext& ctx, F fn) {
  using Out = ExtendedResult<typename std::invoke_result_t<F&>::value_type>;
  auto running = rt::run_blocking(ctx.pool, std::move(fn), ctx.cancel);
  auto ran = co_await std::move(running);
  if (!ran) co_return Out(task_failed());
  if (!*ran) co_return Out(io_error(ran->error()));
  if constexpr (std::is_void_v<typename Out::value_type>) {
    co_return Out();
  } else {
    co_return Out(std::move(**ran));
  }
}

fs::path staging_path(const fs::path& destination) {
  return destination.parent_path() /
         ("." + codec::utf8_lossy(destination.filename().native()) + std::string(kStagingSuffix));
}

// What one side holds while it scans: the base and its scan of the folder.
struct Scanned {
  Manifest base;
  Manifest local;
};

SyncIoResult<Scanned> load_and_scan(const fs::path& state_dir, const identity::DeviceId& peer,
                                    const plus::SyncFolder& folder) {
  Scanned s;
  auto local = scan_sync_folder(
      folder.path, [&] { return load_sync_base(state_dir, peer, folder.name); }, s.base);
  if (!local) return local.error();
  s.local = std::move(*local);
  return s;
}

rt::Task<ExtendedResult<Scanned>> scan_for_sync(identity::DeviceId peer, plus::SyncFolder folder, const SyncContext& ctx) {
  auto scanning = rt::run_blocking(
      ctx.pool, [state_dir = ctx.state_dir, peer, folder] { return load_and_scan(state_dir, peer, folder); }, ctx.cancel);
  auto scanned = co_await std::move(scanning);
  if (!scanned) co_return task_failed();
  if (!*scanned) co_return io_error(scanned->error());
  co_return std::move(**scanned);
}

// The steps after the files: the deletions, both SyncDone messages (side b
// reads first), the close, then the base record and the pruning. `deleted`
// counts the files the round deleted on both devices: this side's as moved,
// the peer's as its share of the plan, which its SyncDone says it carried out
// (each side removes its files before it sends SyncDone).
rt::Task<ExtendedResult<SyncStats>> finish_sync(SessionStream& stream, fs::path root, const std::vector<std::string>& deletions,
                                                std::string stamp, SyncStats stats, const SyncPlan& plan,
                                                identity::DeviceId peer, bool responder, const SyncContext& ctx) {
  const std::uint64_t peer_deletions = responder ? plan.a_delete.size() : plan.b_delete.size();
  auto deleting = on_pool(ctx, [root, deletions, stamp, stats]() mutable -> SyncIoResult<SyncStats> {
    if (auto applied = apply_deletions(root, deletions, stamp, stats); !applied) return applied.error();
    return stats;
  });
  auto deleted = co_await std::move(deleting);
  if (!deleted) co_return deleted.error();
  stats = std::move(*deleted);

  if (responder) {
    auto done = co_await stream.recv<session::EmptyPayload>(MessageType::SyncDone);
    if (!done) co_return ExtendedError::session(done.error());
    auto sent = co_await stream.send_empty(MessageType::SyncDone);
    if (!sent) co_return ExtendedError::session(sent.error());
  } else {
    auto sent = co_await stream.send_empty(MessageType::SyncDone);
    if (!sent) co_return ExtendedError::session(sent.error());
    auto done = co_await stream.recv<session::EmptyPayload>(MessageType::SyncDone);
    if (!done) co_return ExtendedError::from_session_error(done.error());
  }
  stats.deleted += peer_deletions;
  crash_point(kCrashBeforeBase);
  (void)co_await stream.close();

  auto saving = on_pool(ctx, [state_dir = ctx.state_dir, peer, folder = stats.folder, final_state = plan.final_state,
                              root]() mutable -> SyncIoResult<void> {
    if (auto saved = save_sync_base(state_dir, peer, folder, std::move(final_state)); !saved) return saved.error();
    prune_versions(root, unix_seconds());
    return {};
  });
  auto saved = co_await std::move(saving);
  if (!saved) co_return saved.error();
  co_return stats;
}

}  // namespace

namespace {

// How many files a sending loop readies ahead, and the bytes of their first chunks.
constexpr std::size_t kFilesAhead = 32;
constexpr std::uint64_t kBytesAhead = 8 * 1024 * 1024;

// The next file of a sending loop: resolved, opened and its first chunk read.
struct NextFile {
  std::optional<fs::path> path;
  PreparedBlob blob;
};
using NextFileCall = rt::TaskHandle<rt::BlockingResult<NextFile>>;

NextFileCall start_next_file(const rt::Executor& ex, const SyncContext& ctx, fs::path root, std::string name) {
  auto call = rt::run_blocking(
      ctx.pool,
      [root, name] {
        NextFile next;
        next.path = resolve_sync_path(root, name);
        if (next.path) next.blob = prepare_blob(*next.path);
        return next;
      },
      ctx.cancel);
  return rt::spawn(ex, std::move(call), false);
}

rt::Task<std::optional<NextFile>> next_file(NextFileCall call) {
  auto joining = call.join();
  auto joined = co_await std::move(joining);
  if (!joined || !*joined) co_return std::nullopt;
  co_return std::move(**joined);
}

// Sends one file of the plan, readied on the pool.
rt::Task<ExtendedResult<void>> send_plan_file(SessionStream& stream, std::string name, std::optional<NextFile> next,
                                              const Manifest& manifest, SyncStats& stats, const SyncContext& ctx) {
  const auto entry = manifest.find(name);
  if (entry == manifest.end()) co_return ExtendedError::failed(name + " disappeared");
  if (!next) co_return task_failed();
  if (!next->path) co_return ExtendedError::failed(name + " disappeared");
  BlobStart start{name, entry->second.size, entry->second.mtime, entry->second.hash};
  auto sending = send_prepared_blob(stream, std::move(start), std::move(next->blob), ctx.io());
  auto sent = co_await std::move(sending);
  if (!sent) co_return sent.error();
  ++stats.sent;
  stats.bytes += entry->second.size;
  co_return ExtendedResult<void>();
}

}  // namespace

rt::Task<ExtendedResult<void>> send_plan_files(SessionStream& stream, fs::path root, const std::vector<std::string>& names,
                                               const Manifest& manifest, SyncStats& stats, const SyncContext& ctx) {
  // The next files are readied on the pool while this one is on the wire:
  // a small file's send takes less than one call on the pool, so readying
  // one file ahead made each file wait for its own call. Each readied file
  // holds its descriptor and its first chunk, hence the bounds.
  const auto ex = co_await boost::asio::this_coro::executor;
  std::deque<std::pair<NextFileCall, std::uint64_t>> ahead;  // the call, the chunk bytes it reads
  std::uint64_t ahead_bytes = 0;
  std::size_t next = 0;
  const auto ready_more = [&] {
    while (next < names.size() && ahead.size() < kFilesAhead && ahead_bytes < kBytesAhead) {
      const auto entry = manifest.find(names[next]);
      const std::uint64_t bytes = entry == manifest.end() ? 0 : std::min<std::uint64_t>(entry->second.size, kBlobChunkSize);
      ahead.emplace_back(start_next_file(ex, ctx, root, names[next]), bytes);
      ahead_bytes += bytes;
      ++next;
    }
  };
  ExtendedResult<void> outcome;
  for (std::size_t i = 0; i < names.size() && outcome; ++i) {
    ready_more();
    auto [call, bytes] = std::move(ahead.front());
    ahead.pop_front();
    ahead_bytes -= bytes;
    auto readying = next_file(std::move(call));
    auto ready = co_await std::move(readying);
    ready_more();
    auto sending = send_plan_file(stream, names[i], std::move(ready), manifest, stats, ctx);
    outcome = co_await std::move(sending);
  }
  for (auto& [call, bytes] : ahead) {
    auto dropping = next_file(std::move(call));
    (void)co_await std::move(dropping);
  }
  co_return outcome;
}

namespace {

// Received files go into place in batches while the next ones arrive: a
// batch starts once the one before it has ended and a few files wait, and
// the stream waits for the batch before only when many files, or the bytes
// of their last chunks (each may still be on its way to the disk), wait. At
// most two batches are on their way at once. A flush waits on the disk, not
// on the processor, and flushes at once let the file system commit them
// together; on threads of their own they never hold up the pool's short calls.
constexpr std::size_t kPlaceBatchStart = 16;
constexpr std::size_t kPlaceBatchFiles = 128;
constexpr std::uint64_t kPlaceBatchBytes = 16 * 1024 * 1024;
constexpr std::size_t kFlushThreads = 16;
// A received file's flush starts once a file of another folder has arrived
// after it, or this many files (or when its batch is awaited): a flush that
// runs while the next files of its folder are being made writes their
// folder's and inodes' blocks again for each file, and files of one folder
// share those blocks.
constexpr std::size_t kFlushLag = 64;

const rt::WorkerPool& flush_pool() {
  static const rt::WorkerPool pool(kFlushThreads);
  return pool;
}

// A received file whose last write, checks and flush run while later files
// arrive. The files are put in place in plan order, each after its flush:
// its temporary file onto its staging name, then the staging file onto its
// destination. The names change only there, on one thread: a folder's
// entries change under a lock of the folder's, and the flushes renaming
// their files as each ended (while the next files of the folder were being
// made) queued on it, each handing it on to the next through the scheduler.
struct Settling {
  rt::TaskHandle<ExtendedResult<void>> flushing;
  std::uint64_t sequence = 0;  // the file's place in the receive, for its flush gate
  std::string name;
  fs::path temporary;
  fs::path staging;
  fs::path destination;
  std::uint64_t size = 0;
  ReceiveClaim claim;
};

// The bytes that the waiting files may still hold in memory: at most a chunk each.
std::uint64_t settling_bytes(const std::deque<Settling>& waiting) {
  std::uint64_t bytes = 0;
  for (const auto& w : waiting) bytes += std::min<std::uint64_t>(w.size, kBlobChunkSize);
  return bytes;
}

// What one placing call did: the files it put in place, from the front, and
// the error that stopped it.
struct Placed {
  std::size_t count = 0;
  std::optional<SyncIoError> error;
};

// Puts the oldest waiting file in place once it is flushed, with every file
// after it whose flush is done too, in one call on the pool: each replaced
// copy is moved aside first. The first failure stops the rest.
rt::Task<ExtendedResult<void>> place_flushed(std::deque<Settling>& waiting, fs::path root, std::string stamp,
                                             SyncStats& stats, const SyncContext& ctx) {
  struct Move {
    std::string name;
    fs::path temporary, staging, destination;
  };
  std::vector<Move> moves;
  std::optional<ExtendedError> flush_failure;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    if (i > 0 && !waiting[i].flushing.is_finished()) break;
    auto joining = waiting[i].flushing.join();
    auto joined = co_await std::move(joining);
    if (!joined) {
      flush_failure = task_failed();
      break;
    }
    if (!*joined) {
      flush_failure = joined->error();
      break;
    }
    moves.push_back(Move{waiting[i].name, waiting[i].temporary, waiting[i].staging, waiting[i].destination});
  }
  auto placing = rt::run_blocking(
      ctx.pool,
      [root, stamp, moves] {
        Placed placed;
        for (const auto& m : moves) {
          if (auto staged = rename_replacing(m.temporary, m.staging); !staged) {
            ::unlink(m.temporary.c_str());
            placed.error = SyncIoError{staged.error(), {}};
            break;
          }
          // Nothing at the destination has no version to keep (keep_version
          // would look the path up to find that).
          struct stat st {};
          const bool occupied = ::lstat(m.destination.c_str(), &st) == 0 || errno != ENOENT;
          if (auto kept = occupied ? keep_version(root, m.name, stamp) : SyncIoResult<bool>(false); !kept) {
            placed.error = kept.error();
            break;
          }
          if (auto moved = rename_replacing(m.staging, m.destination); !moved) {
            placed.error = SyncIoError{moved.error(), {}};
            break;
          }
          ++placed.count;
          crash_point(kCrashPlaced);
        }
        return placed;
      },
      ctx.cancel);
  auto placed = co_await std::move(placing);
  if (!placed) co_return task_failed();
  for (std::size_t i = 0; i < placed->count; ++i) {
    ++stats.received;
    stats.bytes += waiting.front().size;
    waiting.pop_front();
  }
  if (placed->error) co_return io_error(*placed->error);
  if (flush_failure && placed->count == moves.size()) co_return *flush_failure;
  co_return ExtendedResult<void>();
}

// Drops the waiting files that will not be placed: their flushes are
// awaited and their temporary and staging files removed.
rt::Task<void> drop_waiting(std::deque<Settling>& waiting, const SyncContext& ctx) {
  std::vector<fs::path> files;
  for (auto& w : waiting) {
    auto joining = w.flushing.join();
    (void)co_await std::move(joining);
    files.push_back(w.temporary);
    files.push_back(w.staging);
  }
  waiting.clear();
  auto removing = rt::run_blocking(ctx.pool, [files] {
    for (const auto& p : files) ::unlink(p.c_str());
  });
  if (auto removed = co_await std::move(removing); !removed)
    for (const auto& p : files) ::unlink(p.c_str());
}

// Puts every waiting file in place, in order; after a failure the later ones
// are not placed and their files go.
rt::Task<ExtendedResult<void>> place_all(std::deque<Settling>& waiting, fs::path root, std::string stamp,
                                         SyncStats& stats, const SyncContext& ctx) {
  while (!waiting.empty()) {
    auto placing = place_flushed(waiting, root, stamp, stats, ctx);
    auto placed = co_await std::move(placing);
    if (!placed) {
      auto dropping = drop_waiting(waiting, ctx);
      co_await std::move(dropping);
      co_return placed;
    }
  }
  co_return ExtendedResult<void>();
}

// A batch of received files put in place: what place_all gave, and the
// files and bytes it placed.
struct PlacedBatch {
  ExtendedResult<void> outcome;
  SyncStats placed;
};

// place_all as a task of its own, owning what it uses, so that the next
// files arrive meanwhile.
rt::Task<PlacedBatch> place_batch(std::deque<Settling> batch, fs::path root, std::string stamp, SyncContext ctx) {
  PlacedBatch out;
  auto placing = place_all(batch, std::move(root), std::move(stamp), out.placed, ctx);
  out.outcome = co_await std::move(placing);
  co_return out;
}

// The received files on their way into place, in plan order: those that
// wait for the next batch, and the batch being put in place meanwhile (a
// batch awaited on the network thread held up the stream for each file's
// move into place). A batch starts only after the one before it has ended,
// and a failure stops every later file. Each file's flush waits at its gate,
// opened kFlushLag files later, or before anything awaits the flush.
class Placement {
 public:
  Placement(fs::path root, std::string stamp, const SyncContext& ctx, SyncStats& stats)
      : root_(std::move(root)), stamp_(std::move(stamp)), ctx_(ctx), stats_(stats) {}
  Placement(const Placement&) = delete;
  Placement& operator=(const Placement&) = delete;
  ~Placement() { open_gates(next_sequence_); }

  // The gate of the next file to arrive, into `folder`, and its sequence;
  // the gates before it open up to the last file of `folder`, and those of
  // the files kFlushLag before it.
  std::pair<std::shared_ptr<rt::Event>, std::uint64_t> next_gate(const fs::path& folder) {
    if (next_sequence_ >= kFlushLag) open_gates(next_sequence_ - kFlushLag + 1);
    while (!gates_.empty() && gates_.front().second != folder) open_gates(opened_ + 1);
    gates_.emplace_back(std::make_shared<rt::Event>(), folder);
    return {gates_.back().first, next_sequence_++};
  }

  std::deque<Settling>& waiting() { return waiting_; }
  bool batch_due() const {
    if (waiting_.size() >= kPlaceBatchFiles || settling_bytes(waiting_) >= kPlaceBatchBytes) return true;
    return waiting_.size() >= kPlaceBatchStart && (!in_flight_.valid() || in_flight_.is_finished());
  }

  // Hands the waiting files to a new batch once the one before it has ended;
  // the error of a failed batch.
  rt::Task<ExtendedResult<void>> hand_off() {
    auto ending = end_batch();
    if (auto ended = co_await std::move(ending); !ended) co_return ended;
    if (failure_) co_return *failure_;
    if (waiting_.empty()) co_return ExtendedResult<void>();
    const auto ex = co_await boost::asio::this_coro::executor;
    in_flight_end_ = waiting_.back().sequence + 1;
    in_flight_ = rt::spawn(ex, place_batch(std::exchange(waiting_, {}), root_, stamp_, ctx_), false);
    co_return ExtendedResult<void>();
  }

  // Every file in place: the batch on its way, then the waiting files; after
  // a failure the later files are dropped with their files.
  rt::Task<ExtendedResult<void>> finish() {
    open_gates(next_sequence_);
    auto ending = end_batch();
    (void)co_await std::move(ending);
    if (failure_) {
      auto dropping = drop_waiting(waiting_, ctx_);
      co_await std::move(dropping);
      co_return *failure_;
    }
    auto placing = place_all(waiting_, root_, stamp_, stats_, ctx_);
    auto placed = co_await std::move(placing);
    if (!placed) failure_ = placed.error();
    co_return placed;
  }

 private:
  // Opens the gates of the files before sequence `end`.
  void open_gates(std::uint64_t end) {
    for (; opened_ < end && !gates_.empty(); ++opened_) {
      gates_.front().first->set();
      gates_.pop_front();
    }
  }

  // Waits for the batch on its way; a failure is kept, and every later call fails with it.
  rt::Task<ExtendedResult<void>> end_batch() {
    if (!in_flight_.valid()) co_return ExtendedResult<void>();
    open_gates(in_flight_end_);
    const auto batch = std::exchange(in_flight_, {});
    auto joining = batch.join();
    auto joined = co_await std::move(joining);
    if (!joined) {
      failure_ = task_failed();
      co_return *failure_;
    }
    stats_.received += joined->placed.received;
    stats_.bytes += joined->placed.bytes;
    if (!joined->outcome) failure_ = joined->outcome.error();
    co_return std::move(joined->outcome);
  }

  fs::path root_;
  std::string stamp_;
  const SyncContext& ctx_;
  SyncStats& stats_;
  std::deque<Settling> waiting_;
  rt::TaskHandle<PlacedBatch> in_flight_;
  std::uint64_t in_flight_end_ = 0;  // the sequence after the last file of the batch on its way
  std::optional<ExtendedError> failure_;
  // The gates not yet opened, from sequence opened_, with their files' folders.
  std::deque<std::pair<std::shared_ptr<rt::Event>, fs::path>> gates_;
  std::uint64_t opened_ = 0;
  std::uint64_t next_sequence_ = 0;
};

// The next paths of the plan, looked up in runs on the pool while earlier
// files arrive: one call per file queued behind the files' writes, and
// looked again at the folder each path leads through.
constexpr std::size_t kResolveAhead = 32;
constexpr std::size_t kResolveRun = 16;

// What the lookahead knew of the next file's path.
struct LookedUp {
  bool ahead = false;   // the name was the next one looked up
  bool failed = false;  // its call failed
  std::optional<fs::path> path;
};

class Lookahead {
 public:
  Lookahead(fs::path root, const std::vector<std::string>& names, const SyncContext& ctx)
      : root_(std::move(root)), names_(names), ctx_(ctx) {}
  Lookahead(const Lookahead&) = delete;
  Lookahead& operator=(const Lookahead&) = delete;

  // Starts the runs that cover the names before `end`.
  void start_through(const rt::Executor& ex, std::size_t end) {
    end = std::min(end, names_.size());
    while (next_ < end) {
      const std::size_t count = std::min(kResolveRun, names_.size() - next_);
      std::vector<std::string> run(names_.begin() + static_cast<std::ptrdiff_t>(next_),
                                   names_.begin() + static_cast<std::ptrdiff_t>(next_ + count));
      auto call = rt::run_blocking(
          ctx_.pool, [root = root_, run = std::move(run)] { return resolve_sync_paths(root, run); }, ctx_.cancel);
      runs_.push_back(Run{next_, count, rt::spawn(ex, std::move(call), false), false, {}, 0});
      next_ += count;
    }
  }

  // The path of `name` when it is the next name looked up; else not ahead.
  rt::Task<LookedUp> take(const std::string& name) {
    LookedUp out;
    if (runs_.empty() || names_[runs_.front().first + runs_.front().taken] != name) co_return out;
    out.ahead = true;
    Run& run = runs_.front();
    if (!run.joined) {
      auto joining = run.call.join();
      auto joined = co_await std::move(joining);
      run.joined = true;
      if (joined && *joined) run.paths = std::move(**joined);
    }
    if (run.paths.size() != run.count) {
      out.failed = true;
    } else {
      out.path = std::move(run.paths[run.taken]);
    }
    if (++run.taken == run.count) runs_.pop_front();
    co_return out;
  }

  // Waits for the runs still on the pool.
  rt::Task<void> drop() {
    for (auto& run : runs_) {
      if (run.joined) continue;
      auto joining = run.call.join();
      (void)co_await std::move(joining);
    }
    runs_.clear();
  }

 private:
  struct Run {
    std::size_t first = 0;
    std::size_t count = 0;
    rt::TaskHandle<rt::BlockingResult<std::vector<std::optional<fs::path>>>> call;
    bool joined = false;
    std::vector<std::optional<fs::path>> paths;
    std::size_t taken = 0;
  };

  fs::path root_;
  const std::vector<std::string>& names_;
  const SyncContext& ctx_;
  std::deque<Run> runs_;
  std::size_t next_ = 0;  // the first name no run covers
};

// A received file from its last write to its flush: the count, the hash and
// the plan's digest checked, then the flush, once its gate opens. On failure
// no temporary file is left.
rt::Task<ExtendedResult<void>> settle_arrived(ArrivingBlob arriving, std::string planned_digest,
                                              std::shared_ptr<rt::Event> gate, BlobIo io) {
  const std::string name = arriving.name;
  auto completing = complete_blob_arrival(std::move(arriving), io);
  auto received = co_await std::move(completing);
  if (!received) co_return received.error();
  const std::string digest = hex_encode_16(std::span<const std::uint8_t, 16>(received->digest.data(), 16));
  if (digest != planned_digest) {
    auto removing = rt::run_blocking(io.pool, [temporary = received->temporary] { ::unlink(temporary.c_str()); });
    if (auto removed = co_await std::move(removing); !removed) ::unlink(received->temporary.c_str());
    co_return ExtendedError::failed(name + " changed during sync");
  }
  auto opening = gate->wait();
  co_await std::move(opening);
  const fs::path temporary = received->temporary;
  auto flush = rt::run_blocking(flush_pool(), [blob = std::move(*received)]() mutable { return flush_blob(blob); });
  auto flushed = co_await std::move(flush);
  if (!flushed) {
    ::unlink(temporary.c_str());
    co_return task_failed();
  }
  if (*flushed) co_return ExtendedError::io(*flushed);
  co_return ExtendedResult<void>();
}

// Receives the next announced file of the plan into its temporary file and
// starts its flush; nothing is in place yet.
rt::Task<ExtendedResult<void>> receive_plan_file(SessionStream& stream, const fs::path& root,
                                                 const std::set<std::string>& wanted, const Manifest& expected,
                                                 Lookahead& ahead, Placement& placement, const SyncContext& ctx) {
  auto next = co_await stream.recv_envelope();
  if (!next) co_return ExtendedError::session(next.error());
  if (!*next) co_return ExtendedError::session(session::SessionError::closed("sync ended mid-transfer"));
  auto start = read_blob_start(**next);
  if (!start) co_return ExtendedError::session(start.error());
  const auto entry = expected.find(start->name);
  if (entry == expected.end() || wanted.count(start->name) == 0) {
    co_await refuse(stream, ErrorCode::BadRequest, "unexpected file");
    co_return ExtendedError::failed("unexpected file " + start->name);
  }
  std::optional<std::optional<fs::path>> resolved;
  auto taking = ahead.take(start->name);
  auto looked = co_await std::move(taking);
  if (looked.ahead) {
    if (!looked.failed) resolved = std::move(looked.path);
  } else {
    auto resolving = rt::run_blocking(ctx.pool, [root, name = start->name] { return resolve_sync_path(root, name); },
                                      ctx.cancel);
    auto looked_up = co_await std::move(resolving);
    if (looked_up) resolved = std::move(*looked_up);
  }
  if (!resolved) co_return task_failed();
  if (!*resolved) {
    co_await refuse(stream, ErrorCode::BadRequest, "unsafe path");
    co_return ExtendedError::failed("unsafe path " + start->name);
  }
  const fs::path destination = **resolved;
  const fs::path staging = staging_path(destination);
  // One receive at a time into one destination of this process; this one
  // waits for another only with nothing of its own left unplaced.
  ReceiveClaim claim = try_claim_destination(destination);
  if (!claim.held()) {
    auto placing = placement.finish();
    if (auto placed = co_await std::move(placing); !placed) co_return placed.error();
    auto claiming = claim_destination(destination, ctx.cancel);
    claim = co_await std::move(claiming);
    if (!claim.held()) co_return task_failed();
  }

  const std::uint64_t size = start->size;
  const std::string name = start->name;
  auto receiving = receive_blob_arrival(stream, std::move(*start), staging, ctx.max_file_size, BlobIo{flush_pool(), ctx.cancel});
  auto arriving = co_await std::move(receiving);
  if (!arriving) co_return arriving.error();
  // The stream goes on to the next file while this one is checked and flushed.
  const auto ex = co_await boost::asio::this_coro::executor;
  auto [gate, sequence] = placement.next_gate(destination.parent_path());
  const fs::path temporary = arriving->temporary;
  auto settling = settle_arrived(std::move(*arriving), entry->second.hash, std::move(gate), ctx.io());
  placement.waiting().push_back(Settling{rt::spawn(ex, std::move(settling), false), sequence, name, temporary,
                                         staging, destination, size, std::move(claim)});
  co_return ExtendedResult<void>();
}

}  // namespace

rt::Task<ExtendedResult<void>> receive_plan_files(SessionStream& stream, fs::path root, const std::vector<std::string>& names,
                                                  const Manifest& expected, std::string stamp, SyncStats& stats,
                                                  const SyncContext& ctx) {
  const std::set<std::string> wanted(names.begin(), names.end());
  const auto ex = co_await boost::asio::this_coro::executor;
  Lookahead ahead(root, names, ctx);
  Placement placement(root, stamp, ctx, stats);
  ExtendedResult<void> outcome;
  for (std::size_t i = 0; i < names.size() && outcome; ++i) {
    // The paths of the files that come next are looked up meanwhile.
    ahead.start_through(ex, i + kResolveAhead);
    auto receiving = receive_plan_file(stream, root, wanted, expected, ahead, placement, ctx);
    outcome = co_await std::move(receiving);
    if (outcome && placement.batch_due()) {
      auto handing = placement.hand_off();
      outcome = co_await std::move(handing);
    }
  }
  auto dropping = ahead.drop();
  co_await std::move(dropping);
  // The files received before a failure are put in place, as if it had not come.
  auto placing = placement.finish();
  auto placed = co_await std::move(placing);
  co_return placed ? outcome : placed;
}

rt::Task<ExtendedResult<SyncStats>> serve_folder_sync(SessionStream stream, identity::DeviceId peer, SyncContext ctx) {
  auto asked = co_await stream.recv<SyncManifestMessage>(MessageType::SyncManifest);
  if (!asked) co_return ExtendedError::session(asked.error());
  SyncManifestMessage manifest = std::move(*asked);
  crash_point(kCrashAfterManifest);

  auto finding = rt::run_blocking(
      ctx.pool, [state_dir = ctx.state_dir, name = manifest.folder] { return find_sync_folder(state_dir, name); },
      ctx.cancel);
  auto found = co_await std::move(finding);
  if (!found) co_return task_failed();
  if (!*found) {
    co_await refuse(stream, ErrorCode::NotSupported,
                                  "no sync folder named \"" + manifest.folder + "\" on this device");
    co_return ExtendedError::not_available(manifest.folder);
  }
  const plus::SyncFolder folder = std::move(**found);

  // The folder is scanned while the manifest is checked.
  const auto ex = co_await boost::asio::this_coro::executor;
  const auto scanning = rt::spawn(
      ex,
      rt::run_blocking(
          ctx.pool, [state_dir = ctx.state_dir, peer, folder] { return load_and_scan(state_dir, peer, folder); },
          ctx.cancel),
      false);
  auto refusing = accept_manifest(manifest.entries);
  auto joining = scanning.join();
  auto scanned = co_await std::move(joining);
  if (auto refused = refusing) {
    co_await refuse(stream, ErrorCode::BadRequest, *refused);
    co_return ExtendedError::failed(*refused);
  }
  if (!scanned || !*scanned) co_return task_failed();
  if (!**scanned) {
    co_await refuse(stream, ErrorCode::Internal, (*scanned)->error().display());
    co_return io_error((*scanned)->error());
  }
  const Scanned state = std::move(***scanned);
  const SyncPlan plan = compute_sync_plan(manifest.entries, state.local, state.base);

  if (auto refused = first_refusal(plan.a_send, ctx.check_name)) {
    co_await refuse(stream, ErrorCode::Rejected, *refused);
    co_return ExtendedError::failed(*refused);
  }
  auto planned = co_await stream.send(MessageType::SyncPlan, plan);
  if (!planned) co_return ExtendedError::session(planned.error());

  SyncStats stats;
  stats.folder = folder.name;
  stats.conflicts = plan.conflicts;
  const std::string stamp = version_stamp(unix_seconds());

  auto receiving = receive_plan_files(stream, folder.path, plan.a_send, manifest.entries, stamp, stats, ctx);
  if (auto received = co_await std::move(receiving); !received) co_return received.error();
  auto sending = send_plan_files(stream, folder.path, plan.b_send, state.local, stats, ctx);
  if (auto sent = co_await std::move(sending); !sent) co_return sent.error();
  auto finishing = finish_sync(stream, folder.path, plan.b_delete, stamp, std::move(stats), plan, peer, true, ctx);
  co_return co_await std::move(finishing);
}

namespace {

// Side a once its folder is scanned and its stream open.
rt::Task<ExtendedResult<SyncStats>> initiate(SessionStream stream, identity::DeviceId peer, plus::SyncFolder folder,
                                             Scanned state, SyncContext ctx) {
  const SyncManifestMessage manifest{folder.name, state.local};
  auto announced = co_await stream.send(MessageType::SyncManifest, manifest);
  if (!announced) co_return ExtendedError::session(announced.error());
  crash_point(kCrashAfterManifest);
  auto answer = co_await stream.recv<SyncPlan>(MessageType::SyncPlan);
  if (!answer) co_return ExtendedError::from_session_error(answer.error());
  const SyncPlan plan = std::move(*answer);

  if (auto invalid = validate_plan(plan, state.local, state.base)) {
    co_await refuse(stream, ErrorCode::BadRequest, "invalid plan");
    co_return ExtendedError::failed("peer sent an invalid sync plan: " + *invalid);
  }
  if (auto refused = first_refusal(plan.b_send, ctx.check_name)) {
    co_await refuse(stream, ErrorCode::Rejected, *refused);
    co_return ExtendedError::failed(*refused);
  }

  SyncStats stats;
  stats.folder = folder.name;
  stats.conflicts = plan.conflicts;
  const std::string stamp = version_stamp(unix_seconds());

  auto sending = send_plan_files(stream, folder.path, plan.a_send, state.local, stats, ctx);
  if (auto sent = co_await std::move(sending); !sent) co_return sent.error();
  auto receiving = receive_plan_files(stream, folder.path, plan.b_send, plan.final_state, stamp, stats, ctx);
  if (auto received = co_await std::move(receiving); !received) co_return received.error();
  auto finishing = finish_sync(stream, folder.path, plan.a_delete, stamp, std::move(stats), plan, peer, false, ctx);
  co_return co_await std::move(finishing);
}

}  // namespace

rt::Task<ExtendedResult<SyncStats>> sync_folder_session(session::Session session, plus::SyncFolder folder,
                                                        SyncContext ctx) {
  const identity::DeviceId peer = session.peer().device_id;
  auto scanning = scan_for_sync(peer, folder, ctx);
  auto scanned = co_await std::move(scanning);
  if (!scanned) co_return scanned.error();
  auto opening = session::open_feature_stream(std::move(session), protocol::Capability::FolderSync);
  auto opened = co_await std::move(opening);
  if (!opened) co_return ExtendedError::session(opened.error());
  auto running = initiate(std::move(*opened), peer, std::move(folder), std::move(*scanned), std::move(ctx));
  co_return co_await std::move(running);
}

rt::Task<ExtendedResult<SyncStats>> sync_folder_on_stream(SessionStream stream, identity::DeviceId peer,
                                                          plus::SyncFolder folder, SyncContext ctx) {
  auto scanning = scan_for_sync(peer, folder, ctx);
  auto scanned = co_await std::move(scanning);
  if (!scanned) co_return scanned.error();
  auto running = initiate(std::move(stream), peer, std::move(folder), std::move(*scanned), std::move(ctx));
  co_return co_await std::move(running);
}

}  // namespace vhb::sync
