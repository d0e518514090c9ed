#include "sync/sync_placement.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "sync/crash_points.hpp"
#include "sync/exchange_steps.hpp"
#include "sync/folder_scan.hpp"

namespace vhb::sync {

namespace fs = std::filesystem;
using session::ExtendedError;
using session::ExtendedResult;

namespace {

// Received files go into place in batches while the next ones arrive: a
// batch starts once the one before it has ended and a few files wait, and
// the stream waits for the batch before only when many files, or the bytes
// of their last chunks (each may still be on its way to the disk), wait. At
// most two batches are on their way at once. A flush waits on the disk, not
// on the processor, and flushes at once let the file system commit them
// together; the node's pool starts threads for them while its others are
// busy, so they never hold up its short calls.
constexpr std::size_t kPlaceBatchStart = 16;
constexpr std::size_t kPlaceBatchFiles = 128;
constexpr std::uint64_t kPlaceBatchBytes = 16 * 1024 * 1024;
// A received file's flush starts once a file of another folder has arrived
// after it, or this many files (or when its batch is awaited): a flush that
// runs while the next files of its folder are being made writes their
// folder's and inodes' blocks again for each file, and files of one folder
// share those blocks.
constexpr std::size_t kFlushLag = 64;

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
  // The moves go to the pool, not a copy of them: each holds three paths.
  const std::size_t moving = moves.size();
  auto placing = rt::run_blocking(
      ctx.pool,
      [root, stamp, moves = std::move(moves)] {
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
  if (flush_failure && placed->count == moving) co_return *flush_failure;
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

// place_all as a task of its own, owning what it uses, so that the next
// files arrive meanwhile.
rt::Task<PlacedBatch> place_batch(std::deque<Settling> batch, fs::path root, std::string stamp, SyncContext ctx) {
  PlacedBatch out;
  auto placing = place_all(batch, std::move(root), std::move(stamp), out.placed, ctx);
  out.outcome = co_await std::move(placing);
  co_return out;
}

}  // namespace

Placement::~Placement() { open_gates(next_sequence_); }

std::pair<std::shared_ptr<rt::Event>, std::uint64_t> Placement::next_gate(const fs::path& folder) {
  if (next_sequence_ >= kFlushLag) open_gates(next_sequence_ - kFlushLag + 1);
  while (!gates_.empty() && gates_.front().second != folder) open_gates(opened_ + 1);
  gates_.emplace_back(std::make_shared<rt::Event>(), folder);
  return {gates_.back().first, next_sequence_++};
}

bool Placement::batch_due() const {
  if (waiting_.size() >= kPlaceBatchFiles || settling_bytes(waiting_) >= kPlaceBatchBytes) return true;
  return waiting_.size() >= kPlaceBatchStart && (!in_flight_.valid() || in_flight_.is_finished());
}

rt::Task<ExtendedResult<void>> Placement::hand_off() {
  auto ending = end_batch();
  if (auto ended = co_await std::move(ending); !ended) co_return ended;
  if (failure_) co_return *failure_;
  if (waiting_.empty()) co_return ExtendedResult<void>();
  const auto ex = co_await boost::asio::this_coro::executor;
  in_flight_end_ = waiting_.back().sequence + 1;
  in_flight_ = rt::spawn(ex, place_batch(std::exchange(waiting_, {}), root_, stamp_, ctx_), false);
  co_return ExtendedResult<void>();
}

rt::Task<ExtendedResult<void>> Placement::finish() {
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

void Placement::open_gates(std::uint64_t end) {
  for (; opened_ < end && !gates_.empty(); ++opened_) {
    gates_.front().first->set();
    gates_.pop_front();
  }
}

rt::Task<ExtendedResult<void>> Placement::end_batch() {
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

}  // namespace vhb::sync
