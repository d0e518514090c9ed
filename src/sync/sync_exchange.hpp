#pragma once
// Both sides of a folder sync on one "folder_sync" stream. Side a (the
// initiator) scans its folder and sends its manifest; side b (the responder)
// checks it, scans its own copy, computes the plan and sends it; side a's
// files travel first, then side b's; both exchange SyncDone, and only then
// does each store the plan's final state as its base record.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "session/extended_error.hpp"
#include "plus/folder_entry.hpp"
#include "identity/device_id.hpp"
#include "rt/cancellation.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"
#include "session/session.hpp"
#include "session/session_stream.hpp"
#include "sync/blob_transfer.hpp"
#include "sync/sync_records.hpp"
#include "sync/sync_state.hpp"

namespace vhb::sync {

// What one sync needs of its device.
struct SyncContext : ReceiveContext {
  std::filesystem::path state_dir;  // "sync" in the data directory
};

// Side b, serving one inbound stream from `peer` to its end.
rt::Task<session::ExtendedResult<SyncStats>> serve_folder_sync(session::SessionStream stream, identity::DeviceId peer,
                                                               SyncContext ctx);

// Side a: syncs `folder` with the session's peer over a stream of its own.
rt::Task<session::ExtendedResult<SyncStats>> sync_folder_session(session::Session session, plus::SyncFolder folder,
                                                                 SyncContext ctx);

// The same on a stream opened already (tests drive both sides on one pipe).
rt::Task<session::ExtendedResult<SyncStats>> sync_folder_on_stream(session::SessionStream stream,
                                                                   identity::DeviceId peer, plus::SyncFolder folder,
                                                                   SyncContext ctx);

// Receives the files `names` announces, each checked against `expected`,
// the current copy kept under `stamp` before the new one takes its place.
rt::Task<session::ExtendedResult<void>> receive_plan_files(session::SessionStream& stream, std::filesystem::path root,
                                                           const std::vector<std::string>& names,
                                                           const Manifest& expected, std::string stamp,
                                                           SyncStats& stats, const SyncContext& ctx);

// Sends the files `names` lists as `manifest` describes them.
rt::Task<session::ExtendedResult<void>> send_plan_files(session::SessionStream& stream, std::filesystem::path root,
                                                        const std::vector<std::string>& names, const Manifest& manifest,
                                                        SyncStats& stats, const SyncContext& ctx);

}  // namespace vhb::sync
