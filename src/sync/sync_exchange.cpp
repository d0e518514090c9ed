#include "sync/sync_exchange.hpp"

#include <unistd.h>

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <deque>
#include <set>
#include <utility>

#include "codec/text.hpp"
#include "protocol/error_payload.hpp"
#include "protocol/message_type.hpp"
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
  s.base = load_sync_base(state_dir, peer, folder.name);
  auto local = scan_sync_folder(folder.path, s.base);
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
                              root]() -> SyncIoResult<void> {
    if (auto saved = save_sync_base(state_dir, peer, folder, final_state); !saved) return saved.error();
    prune_versions(root, unix_seconds());
    return {};
  });
  auto saved = co_await std::move(saving);
  if (!saved) co_return saved.error();
  co_return stats;
}

}  // namespace

namespace {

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
  // The next file is readied on the pool while this one is on the wire.
  const auto ex = co_await boost::asio::this_coro::executor;
  NextFileCall ahead;
  if (!names.empty()) ahead = start_next_file(ex, ctx, root, names.front());
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto readying = next_file(std::move(ahead));
    auto ready = co_await std::move(readying);
    ahead = i + 1 < names.size() ? start_next_file(ex, ctx, root, names[i + 1]) : NextFileCall();
    auto sending = send_plan_file(stream, names[i], std::move(ready), manifest, stats, ctx);
    auto sent = co_await std::move(sending);
    if (!sent) {
      if (ahead.valid()) {
        auto dropping = next_file(std::move(ahead));
        (void)co_await std::move(dropping);
      }
      co_return sent.error();
    }
  }
  co_return ExtendedResult<void>();
}

namespace {

// How many received files may wait for their flush at once, and the threads
// that flush them. A flush waits on the disk, not on the processor, and
// flushes at once let the file system commit them together; on threads of
// their own they never hold up the pool's short calls.
constexpr std::size_t kSettlingFiles = 32;
constexpr std::size_t kFlushThreads = 8;

const rt::WorkerPool& flush_pool() {
  static const rt::WorkerPool pool(kFlushThreads);
  return pool;
}

// A received file whose flush runs on the pool while later files arrive. The
// files are put in place in plan order, each after its flush.
struct Settling {
  rt::TaskHandle<rt::BlockingResult<std::error_code>> flushing;
  std::string name;
  fs::path staging;
  fs::path destination;
  std::uint64_t size = 0;
  ReceiveClaim claim;
};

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
    fs::path staging, destination;
  };
  std::vector<Move> moves;
  std::optional<ExtendedError> flush_failure;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    if (i > 0 && !waiting[i].flushing.is_finished()) break;
    auto joining = waiting[i].flushing.join();
    auto joined = co_await std::move(joining);
    if (!joined || !*joined) {
      flush_failure = task_failed();
      break;
    }
    if (**joined) {
      flush_failure = ExtendedError::io(**joined);
      break;
    }
    moves.push_back(Move{waiting[i].name, waiting[i].staging, waiting[i].destination});
  }
  auto placing = rt::run_blocking(
      ctx.pool,
      [root, stamp, moves] {
        Placed placed;
        for (const auto& m : moves) {
          if (auto kept = keep_version(root, m.name, stamp); !kept) {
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
// awaited and their staging files removed.
rt::Task<void> drop_waiting(std::deque<Settling>& waiting, const SyncContext& ctx) {
  std::vector<fs::path> staging;
  for (auto& w : waiting) {
    auto joining = w.flushing.join();
    (void)co_await std::move(joining);
    staging.push_back(w.staging);
  }
  waiting.clear();
  auto removing = rt::run_blocking(ctx.pool, [staging] {
    for (const auto& p : staging) ::unlink(p.c_str());
  });
  if (auto removed = co_await std::move(removing); !removed)
    for (const auto& p : staging) ::unlink(p.c_str());
}

// Puts every waiting file in place, in order; after a failure the later ones
// are not placed and their staging files go.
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

// The resolutions of the next paths of the plan, looked up while earlier
// files arrive.
using ResolveCall = rt::TaskHandle<rt::BlockingResult<std::optional<fs::path>>>;
constexpr std::size_t kResolveAhead = 8;

// Receives the next announced file of the plan into its staging file and
// starts its flush; nothing is in place yet.
rt::Task<ExtendedResult<void>> receive_plan_file(SessionStream& stream, const fs::path& root,
                                                 const std::set<std::string>& wanted, const Manifest& expected,
                                                 std::deque<std::pair<std::string, ResolveCall>>& ahead,
                                                 std::deque<Settling>& waiting, std::string stamp, SyncStats& stats,
                                                 const SyncContext& ctx) {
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
  if (!ahead.empty() && ahead.front().first == start->name) {
    const ResolveCall call = std::move(ahead.front().second);
    ahead.pop_front();
    auto joining = call.join();
    auto joined = co_await std::move(joining);
    if (joined && *joined) resolved = std::move(**joined);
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
    auto placing = place_all(waiting, root, stamp, stats, ctx);
    if (auto placed = co_await std::move(placing); !placed) co_return placed.error();
    auto claiming = claim_destination(destination, ctx.cancel);
    claim = co_await std::move(claiming);
    if (!claim.held()) co_return task_failed();
  }

  const std::uint64_t size = start->size;
  const std::string name = start->name;
  auto receiving = receive_blob_bytes(stream, std::move(*start), staging, ctx.max_file_size, ctx.io());
  auto received = co_await std::move(receiving);
  if (!received) co_return received.error();
  const std::string digest = hex_encode_16(std::span<const std::uint8_t, 16>(received->digest.data(), 16));
  if (digest != entry->second.hash) {
    auto removing = rt::run_blocking(ctx.pool, [temporary = received->temporary] { ::unlink(temporary.c_str()); });
    if (auto removed = co_await std::move(removing); !removed) ::unlink(received->temporary.c_str());
    co_return ExtendedError::failed(name + " changed during sync");
  }
  const auto ex = co_await boost::asio::this_coro::executor;
  auto flush = rt::run_blocking(flush_pool(), [blob = std::move(*received)]() mutable { return settle_blob(blob); });
  waiting.push_back(Settling{rt::spawn(ex, std::move(flush), false), name, staging, destination, size, std::move(claim)});
  co_return ExtendedResult<void>();
}

}  // namespace

namespace {

rt::Task<void> drop_resolutions(std::deque<std::pair<std::string, ResolveCall>>& ahead) {
  for (auto& [name, call] : ahead) {
    auto joining = call.join();
    (void)co_await std::move(joining);
  }
  ahead.clear();
}

}  // namespace

rt::Task<ExtendedResult<void>> receive_plan_files(SessionStream& stream, fs::path root, const std::vector<std::string>& names,
                                                  const Manifest& expected, std::string stamp, SyncStats& stats,
                                                  const SyncContext& ctx) {
  const std::set<std::string> wanted(names.begin(), names.end());
  const auto ex = co_await boost::asio::this_coro::executor;
  std::deque<std::pair<std::string, ResolveCall>> ahead;
  std::size_t next_lookup = 0;
  std::deque<Settling> waiting;
  ExtendedResult<void> outcome;
  for (std::size_t i = 0; i < names.size() && outcome; ++i) {
    // The paths of the files that come next are looked up meanwhile.
    for (; next_lookup < names.size() && next_lookup < i + kResolveAhead; ++next_lookup) {
      auto call = rt::run_blocking(ctx.pool, [root, name = names[next_lookup]] { return resolve_sync_path(root, name); },
                                   ctx.cancel);
      ahead.emplace_back(names[next_lookup], rt::spawn(ex, std::move(call), false));
    }
    auto receiving = receive_plan_file(stream, root, wanted, expected, ahead, waiting, stamp, stats, ctx);
    outcome = co_await std::move(receiving);
    if (outcome && waiting.size() >= kSettlingFiles) {
      auto placing = place_flushed(waiting, root, stamp, stats, ctx);
      if (auto placed = co_await std::move(placing); !placed) {
        auto dropping = drop_waiting(waiting, ctx);
        co_await std::move(dropping);
        outcome = placed;
      }
    }
  }
  auto dropping = drop_resolutions(ahead);
  co_await std::move(dropping);
  // The files received before a failure are put in place, as if it had not come.
  auto placing = place_all(waiting, root, stamp, stats, ctx);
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

  if (auto refused = accept_manifest(manifest.entries)) {
    co_await refuse(stream, ErrorCode::BadRequest, *refused);
    co_return ExtendedError::failed(*refused);
  }

  auto scanning = rt::run_blocking(
      ctx.pool,
      [state_dir = ctx.state_dir, peer, folder] { return load_and_scan(state_dir, peer, folder); },
      ctx.cancel);
  auto scanned = co_await std::move(scanning);
  if (!scanned) co_return task_failed();
  if (!*scanned) {
    co_await refuse(stream, ErrorCode::Internal, scanned->error().display());
    co_return io_error(scanned->error());
  }
  const Scanned state = std::move(**scanned);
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
