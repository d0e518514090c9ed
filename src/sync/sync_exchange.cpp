/*
 * Runs one round of two-way folder sync, with a coroutine for each end of the stream. Each side
 * pairs a fresh scan with the base stored for this peer and folder; the responder turns both
 * manifests and its base into a plan, which the initiator validates against its own scan and base.
 * The two then move files in mirrored order and meet in finish_sync. The new base is written only
 * there, near the end, so a round that stops earlier leaves the old one for the next attempt.
 * Scans, folder lookup, deletions and base writes run on the worker pool, and the coroutines await
 * them.
 */
#include "sync/sync_exchange.hpp"

#include <unistd.h>

#include <boost/asio/this_coro.hpp>

#include <cerrno>
#include <chrono>
#include <memory>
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
#include "sync/sync_plan.hpp"
#include "sync/sync_registry.hpp"
#include "sync/exchange_steps.hpp"

namespace vhb::sync {

namespace fs = std::filesystem;
using protocol::ErrorCode;
using protocol::MessageType;
using session::ExtendedError;
using session::ExtendedResult;
using session::SessionStream;

namespace {

// Whole seconds, rounded down: 1.9 s gives 1. A clock set before the epoch gives 0, because the
// cast to unsigned would turn -1 into a huge number.
std::uint64_t unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0
             ? 0
             : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// What one side holds while it scans: the base and its scan of the folder.
struct Scanned {
  // The final state stored by the last round that finished with this peer for this folder.
  Manifest base;
  // The folder as it is now. It also describes the files this side sends.
  Manifest local;
};

// Blocks, so it must run on the pool. The scan fills `s.base` through the reference while it
// walks, so `s` has to stay in place until the call returns.
SyncIoResult<Scanned> load_and_scan(const fs::path& state_dir, const identity::DeviceId& peer,
                                    const plus::SyncFolder& folder) {
  Scanned s;
  auto local = scan_sync_folder(
      folder.path, [&] { return load_sync_base(state_dir, peer, folder.name); }, s.base);
  if (!local) return local.error();
  s.local = std::move(*local);
  return s;
}

rt::Task<ExtendedResult<Scanned>> scan_for_sync(identity::DeviceId peer, plus::SyncFolder folder,
                                                const SyncContext& ctx) {
  auto scanning = rt::run_blocking(
      ctx.pool, [state_dir = ctx.state_dir, peer, folder] { return load_and_scan(state_dir, peer, folder); },
      ctx.cancel);
  auto scanned = co_await std::move(scanning);
  // Two layers of result: the outer one is empty when the pool job itself failed, the inner one
  // carries the scan's own disk error.
  if (!scanned) co_return task_failed();
  if (!*scanned) co_return io_error(scanned->error());
  co_return std::move(**scanned);
}

// The steps after the files: the deletions, both SyncDone messages (side b
// reads first), the close, then the base record and the pruning. `deleted`
// counts the files the round deleted on both devices: this side's as moved,
// the peer's as its share of the plan, which its SyncDone says it carried out
// (each side removes its files before it sends SyncDone).
rt::Task<ExtendedResult<SyncStats>> finish_sync(SessionStream& stream, fs::path root,
                                                const std::vector<std::string>& deletions, std::string stamp,
                                                SyncStats stats, const SyncPlan& plan, identity::DeviceId peer,
                                                bool responder, const SyncContext& ctx) {
  // The peer's share is the other side's list. With 3 names in a_delete and 2 in b_delete, the
  // responder adds 3 here to the 2 it may move itself, and the initiator adds 2 to its 3.
  const std::uint64_t peer_deletions = responder ? plan.a_delete.size() : plan.b_delete.size();
  // The job works on its own copy of `stats` and hands it back, so the pool thread never writes to
  // the coroutine's counters.
  auto deleting = on_pool(ctx, [root, deletions, stamp, stats]() mutable -> SyncIoResult<SyncStats> {
    if (auto applied = apply_deletions(root, deletions, stamp, stats); !applied) return applied.error();
    return stats;
  });
  auto deleted = co_await std::move(deleting);
  if (!deleted) co_return deleted.error();
  stats = std::move(*deleted);

  // The two branches must stay mirrored: if both sides read first, neither would send and both
  // would wait.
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
  // A stop here leaves the folder already changed but the old base on disk.
  crash_point(kCrashBeforeBase);
  (void)co_await stream.close();

  // Saved only after both SyncDone messages, since an earlier base would record as agreed a state
  // that one side might not have reached. The lambda is mutable so that its copy of the final
  // state can be moved into the save.
  auto saving = on_pool(ctx,
                        [state_dir = ctx.state_dir, peer, folder = stats.folder, final_state = plan.final_state,
                         root]() mutable -> SyncIoResult<void> {
                          // A failed save returns before the pruning, so old versions are pruned
                          // only once the new base is stored.
                          if (auto saved = save_sync_base(state_dir, peer, folder, std::move(final_state)); !saved)
                            return saved.error();
                          prune_versions(root, unix_seconds());
                          return {};
                        });
  auto saved = co_await std::move(saving);
  if (!saved) co_return saved.error();
  co_return stats;
}

}  // namespace

rt::Task<ExtendedResult<SyncStats>> serve_folder_sync(SessionStream stream, identity::DeviceId peer, SyncContext ctx) {
  auto asked = co_await stream.recv<SyncManifestMessage>(MessageType::SyncManifest);
  if (!asked) co_return ExtendedError::session(asked.error());
  SyncManifestMessage manifest = std::move(*asked);
  crash_point(kCrashAfterManifest);

  // The peer's folder name serves only as a lookup key; the path used below comes from this
  // device's own record.
  auto finding = rt::run_blocking(
      ctx.pool, [state_dir = ctx.state_dir, name = manifest.folder] { return find_sync_folder(state_dir, name); },
      ctx.cancel);
  auto found = co_await std::move(finding);
  if (!found) co_return task_failed();
  if (!*found) {
    co_await refuse(stream, ErrorCode::NotSupported, "no sync folder named \"" + manifest.folder + "\" on this device");
    co_return ExtendedError::not_available(manifest.folder);
  }
  const plus::SyncFolder folder = std::move(**found);

  // The folder is scanned while the manifest is checked.
  const auto ex = co_await boost::asio::this_coro::executor;
  // Spawned rather than awaited, so that the check below runs on this coroutine while a pool
  // thread walks the folder.
  const auto scanning = rt::spawn(
      ex,
      rt::run_blocking(
          ctx.pool, [state_dir = ctx.state_dir, peer, folder] { return load_and_scan(state_dir, peer, folder); },
          ctx.cancel),
      false);
  auto refusing = accept_manifest(manifest.entries);
  auto joining = scanning.join();
  auto scanned = co_await std::move(joining);
  // The verdict is acted on only after the join, so the scan does not outlive the round. A bad
  // manifest takes precedence over a scan error.
  if (auto refused = refusing) {
    co_await refuse(stream, ErrorCode::BadRequest, *refused);
    co_return ExtendedError::failed(*refused);
  }
  // Three layers: the spawned task, the pool job inside it and the scan's own result. Only the
  // last holds a disk error to report, and the files are reached with three stars.
  if (!scanned || !*scanned) co_return task_failed();
  if (!**scanned) {
    co_await refuse(stream, ErrorCode::Internal, (*scanned)->error().display());
    co_return io_error((*scanned)->error());
  }
  const Scanned state = std::move(***scanned);
  // Side a's manifest goes first; a_send, a_delete and their b counterparts depend on that order.
  const SyncPlan plan = compute_sync_plan(manifest.entries, state.local, state.base);

  // Each side checks just the names it is about to receive, here those of a_send. Doing it before
  // the plan goes out means that a refusal comes before any file has moved.
  if (auto refused = first_refusal(plan.a_send, ctx.check_name)) {
    co_await refuse(stream, ErrorCode::Rejected, *refused);
    co_return ExtendedError::failed(*refused);
  }
  auto planned = co_await stream.send(MessageType::SyncPlan, plan);
  if (!planned) co_return ExtendedError::session(planned.error());

  SyncStats stats;
  stats.folder = folder.name;
  stats.conflicts = plan.conflicts;
  // One stamp for the whole round: copies replaced by received files and files deleted at the end
  // are kept under the same one.
  const std::string stamp = version_stamp(unix_seconds());

  // Receive, then send: the reverse of initiate. The files must match what side a announced in its
  // manifest.
  auto receiving = receive_plan_files(stream, folder.path, plan.a_send, manifest.entries, stamp, stats, ctx);
  if (auto received = co_await std::move(receiving); !received) co_return received.error();
  auto sending = send_plan_files(stream, folder.path, plan.b_send, state.local, stats, ctx);
  if (auto sent = co_await std::move(sending); !sent) co_return sent.error();
  // finish_sync takes the stream, the plan and its deletion list by reference, so they must live
  // in this frame until it has been awaited.
  auto finishing = finish_sync(stream, folder.path, plan.b_delete, stamp, std::move(stats), plan, peer, true, ctx);
  co_return co_await std::move(finishing);
}

namespace {

// Side a once its folder is scanned and its stream open.
rt::Task<ExtendedResult<SyncStats>> initiate(SessionStream stream, identity::DeviceId peer, plus::SyncFolder folder,
                                             Scanned state, SyncContext ctx) {
  // Copies the scan, because `state.local` is needed again to validate the plan and to describe
  // the files sent.
  const SyncManifestMessage manifest{folder.name, state.local};
  auto announced = co_await stream.send(MessageType::SyncManifest, manifest);
  if (!announced) co_return ExtendedError::session(announced.error());
  crash_point(kCrashAfterManifest);
  // This wait covers the responder's folder lookup and scan, which it does before it answers.
  auto answer = co_await stream.recv<SyncPlan>(MessageType::SyncPlan);
  if (!answer) co_return ExtendedError::from_session_error(answer.error());
  const SyncPlan plan = std::move(*answer);

  // The plan comes from the peer and decides what is deleted here, what is replaced and what
  // becomes the next base, so it is checked before anything acts on it. The peer hears only
  // "invalid plan"; the detail stays in the local error.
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
  // Side b never sends its manifest, so the plan's final state says what its files must look like.
  auto receiving = receive_plan_files(stream, folder.path, plan.b_send, plan.final_state, stamp, stats, ctx);
  if (auto received = co_await std::move(receiving); !received) co_return received.error();
  auto finishing = finish_sync(stream, folder.path, plan.a_delete, stamp, std::move(stats), plan, peer, false, ctx);
  co_return co_await std::move(finishing);
}

}  // namespace

rt::Task<ExtendedResult<SyncStats>> sync_folder_session(session::Session session, plus::SyncFolder folder,
                                                        SyncContext ctx) {
  // Read before the session is moved into the stream below.
  const identity::DeviceId peer = session.peer().device_id;
  // Scanning before the stream is opened means a failed scan never involves the peer, and the peer
  // does not wait on an idle stream.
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
  // A failed scan returns before anything has been sent on the caller's stream.
  if (!scanned) co_return scanned.error();
  auto running = initiate(std::move(stream), peer, std::move(folder), std::move(*scanned), std::move(ctx));
  co_return co_await std::move(running);
}

}  // namespace vhb::sync
