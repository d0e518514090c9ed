// The receiving half of a folder sync: each file of the plan checked, written
// beside its destination and handed to the placement.
#include "sync/sync_exchange.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>

#include <cerrno>
#include <deque>
#include <memory>
#include <set>
#include <utility>

#include "codec/text.hpp"
#include "protocol/error_payload.hpp"
#include "rt/event.hpp"
#include "rt/spawn.hpp"
#include "session/error_reply.hpp"
#include "session/feature_stream.hpp"
#include "session/payloads.hpp"
#include "sync/folder_scan.hpp"
#include "sync/receive_claims.hpp"
#include "sync/sync_plan.hpp"
#include "sync/exchange_steps.hpp"
#include "sync/sync_placement.hpp"

namespace vhb::sync {

namespace fs = std::filesystem;
using protocol::ErrorCode;
using session::ExtendedError;
using session::ExtendedResult;
using session::SessionStream;

namespace {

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
  auto flush = rt::run_blocking(io.pool, [blob = std::move(*received)]() mutable { return flush_blob(blob); });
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
// `wanted` loses each name as its file arrives: one sent twice is unexpected
// the second time (it took the place of one the plan still waits for).
rt::Task<ExtendedResult<void>> receive_plan_file(SessionStream& stream, const fs::path& root,
                                                 std::set<std::string>& wanted, const Manifest& expected,
                                                 Lookahead& ahead, Placement& placement, const SyncContext& ctx) {
  auto next = co_await stream.recv_envelope();
  if (!next) co_return ExtendedError::session(next.error());
  if (!*next) co_return ExtendedError::session(session::SessionError::closed("sync ended mid-transfer"));
  auto start = read_blob_start(**next);
  if (!start) co_return ExtendedError::session(start.error());
  const auto entry = expected.find(start->name);
  if (entry == expected.end() || wanted.erase(start->name) == 0) {
    co_await refuse(stream, ErrorCode::BadRequest, "unexpected file");
    co_return ExtendedError::failed("unexpected file " + start->name);
  }
  std::optional<std::optional<fs::path>> resolved;
  auto taking = ahead.take(start->name);
  auto looked = co_await std::move(taking);
  if (looked.ahead) {
    if (!looked.failed) resolved = std::move(looked.path);
  } else {
    auto resolving = rt::run_blocking(
        ctx.pool, [root, name = start->name] { return resolve_sync_path(root, name); }, ctx.cancel);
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
  auto receiving = receive_blob_arrival(stream, std::move(*start), staging, ctx.max_file_size, ctx.io());
  auto arriving = co_await std::move(receiving);
  if (!arriving) co_return arriving.error();
  // The stream goes on to the next file while this one is checked and flushed.
  const auto ex = co_await boost::asio::this_coro::executor;
  auto [gate, sequence] = placement.next_gate(destination.parent_path());
  const fs::path temporary = arriving->temporary;
  auto settling = settle_arrived(std::move(*arriving), entry->second.hash, std::move(gate), ctx.io());
  placement.waiting().push_back(Settling{rt::spawn(ex, std::move(settling), false), sequence, name, temporary, staging,
                                         destination, size, std::move(claim)});
  co_return ExtendedResult<void>();
}

}  // namespace

rt::Task<ExtendedResult<void>> receive_plan_files(SessionStream& stream, fs::path root,
                                                  const std::vector<std::string>& names, const Manifest& expected,
                                                  std::string stamp, SyncStats& stats, const SyncContext& ctx) {
  std::set<std::string> wanted(names.begin(), names.end());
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

}  // namespace vhb::sync
