#include "sync/sync_exchange.hpp"

#include <unistd.h>

#include <chrono>
#include <set>
#include <utility>

#include "codec/text.hpp"
#include "protocol/error_payload.hpp"
#include "protocol/message_type.hpp"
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
using feature::ExtendedError;
using feature::ExtendedResult;
using plus::SyncStats;
using protocol::ErrorCode;
using protocol::MessageType;
using session::SessionStream;

namespace {

ExtendedError io_error(const SyncIoError& e) {
  return e.text.empty() ? ExtendedError::io(e.code) : ExtendedError::io_message(e.text);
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
                                    const feature::SyncFolder& folder) {
  Scanned s;
  s.base = load_sync_base(state_dir, peer, folder.name);
  auto local = scan_sync_folder(folder.path, s.base);
  if (!local) return local.error();
  s.local = std::move(*local);
  return s;
}

rt::Task<ExtendedResult<Scanned>> scan_for_sync(identity::DeviceId peer, feature::SyncFolder folder, const SyncContext& ctx) {
  auto scanning = rt::run_blocking(
      ctx.pool, [state_dir = ctx.state_dir, peer, folder] { return load_and_scan(state_dir, peer, folder); }, ctx.cancel);
  auto scanned = co_await std::move(scanning);
  if (!scanned) co_return task_failed();
  if (!*scanned) co_return io_error(scanned->error());
  co_return std::move(**scanned);
}

// The steps after the files: the deletions, both SyncDone messages (side b
// reads first), the close, then the base record and the pruning.
rt::Task<ExtendedResult<SyncStats>> finish_sync(SessionStream& stream, fs::path root, const std::vector<std::string>& deletions,
                                                std::string stamp, SyncStats stats, const SyncPlan& plan,
                                                identity::DeviceId peer, bool responder, const SyncContext& ctx) {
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

rt::Task<ExtendedResult<void>> send_plan_files(SessionStream& stream, fs::path root, const std::vector<std::string>& names,
                                               const Manifest& manifest, SyncStats& stats, const SyncContext& ctx) {
  for (const auto& name : names) {
    const auto entry = manifest.find(name);
    if (entry == manifest.end()) co_return ExtendedError::failed(name + " disappeared");
    auto resolving = rt::run_blocking(ctx.pool, [root, name] { return resolve_sync_path(root, name); }, ctx.cancel);
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return task_failed();
    if (!*resolved) co_return ExtendedError::failed(name + " disappeared");
    BlobStart start{name, entry->second.size, entry->second.mtime, entry->second.hash};
    auto sending = send_blob(stream, std::move(start), **resolved, ctx.io());
    auto sent = co_await std::move(sending);
    if (!sent) co_return sent.error();
    ++stats.sent;
    stats.bytes += entry->second.size;
  }
  co_return ExtendedResult<void>();
}

rt::Task<ExtendedResult<void>> receive_plan_files(SessionStream& stream, fs::path root, const std::vector<std::string>& names,
                                                  const Manifest& expected, std::string stamp, SyncStats& stats,
                                                  const SyncContext& ctx) {
  const std::set<std::string> wanted(names.begin(), names.end());
  for (std::size_t i = 0; i < names.size(); ++i) {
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
    auto resolving = rt::run_blocking(ctx.pool, [root, name = start->name] { return resolve_sync_path(root, name); },
                                      ctx.cancel);
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return task_failed();
    if (!*resolved) {
      co_await refuse(stream, ErrorCode::BadRequest, "unsafe path");
      co_return ExtendedError::failed("unsafe path " + start->name);
    }
    const fs::path destination = **resolved;
    const fs::path staging = staging_path(destination);
    // One receive at a time into one destination of this process.
    auto claiming = claim_destination(destination, ctx.cancel);
    auto claim = co_await std::move(claiming);
    if (!claim.held()) co_return task_failed();

    const std::uint64_t size = start->size;
    const std::string name = start->name;
    auto receiving = receive_blob(stream, std::move(*start), staging, ctx.max_file_size, ctx.io());
    auto received = co_await std::move(receiving);
    if (!received) co_return received.error();
    const std::string digest = hex_encode_16(std::span<const std::uint8_t, 16>(received->data(), 16));
    const bool matches = digest == entry->second.hash;
    auto placing = on_pool(ctx, [root, name, stamp, staging, destination, matches]() -> SyncIoResult<void> {
      if (!matches) {
        ::unlink(staging.c_str());
        return {};
      }
      if (auto kept = keep_version(root, name, stamp); !kept) return kept.error();
      if (auto moved = rename_replacing(staging, destination); !moved) return SyncIoError{moved.error(), {}};
      return {};
    });
    auto placed = co_await std::move(placing);
    if (!placed) co_return placed.error();
    if (!matches) co_return ExtendedError::failed(name + " changed during sync");
    crash_point(kCrashPlaced);
    ++stats.received;
    stats.bytes += size;
  }
  co_return ExtendedResult<void>();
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
  const feature::SyncFolder folder = std::move(**found);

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
rt::Task<ExtendedResult<SyncStats>> initiate(SessionStream stream, identity::DeviceId peer, feature::SyncFolder folder,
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

rt::Task<ExtendedResult<SyncStats>> sync_folder_session(session::Session session, feature::SyncFolder folder,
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
                                                          feature::SyncFolder folder, SyncContext ctx) {
  auto scanning = scan_for_sync(peer, folder, ctx);
  auto scanned = co_await std::move(scanning);
  if (!scanned) co_return scanned.error();
  auto running = initiate(std::move(stream), peer, std::move(folder), std::move(*scanned), std::move(ctx));
  co_return co_await std::move(running);
}

}  // namespace vhb::sync
