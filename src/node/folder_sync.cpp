/*
 * Runs folder sync and photo backup for the node, both as the side that starts and as the side
 * that answers. Starting goes through connect_for_feature, which checks policy and yields a
 * session, and then through the exchange in the sync namespace; answering wraps an incoming stream
 * in the same kind of context. Folder lists are read and written on the worker pool. sync_now also
 * keeps a set of device and folder pairs, so that a pair started here runs once at a time.
 */
#include "node/folder_sync.hpp"

#include <algorithm>

#include "node/node.hpp"
#include "node/node_callbacks.hpp"
#include "sync/backup_exchange.hpp"
#include "sync/sync_exchange.hpp"
#include "sync/sync_registry.hpp"

namespace vhb::node {

namespace fs = std::filesystem;

namespace {

// Shared by the starting and the serving side of a sync, so both work with the same size limit and
// the node's token; the serving side sets state_dir on top.
sync::SyncContext sync_context(const Node& node, FileNameCheck check) {
  sync::SyncContext ctx{{node.workers, std::move(check)}, node.sync_dir};
  ctx.max_file_size = sync_receive_limit(node.policy);
  ctx.cancel = node.cancel;
  return ctx;
}

// Takes the pair out of the set when the sync ends, however it ends.
class SyncingPair {
 public:
  // The pair must already be in the set: the constructor only takes note of it, and the destructor
  // removes it. Copying is deleted because a second guard would erase the pair while the sync
  // still runs.
  SyncingPair(std::shared_ptr<SyncsInProgress> set, std::pair<identity::DeviceId, std::string> pair)
      : set_(std::move(set)), pair_(std::move(pair)) {}
  SyncingPair(const SyncingPair&) = delete;
  SyncingPair& operator=(const SyncingPair&) = delete;
  ~SyncingPair() {
    std::lock_guard guard(set_->lock);
    set_->pairs.erase(pair_);
  }

 private:
  std::shared_ptr<SyncsInProgress> set_;
  std::pair<identity::DeviceId, std::string> pair_;
};

}  // namespace

// The smaller of the blob maximum and the organisation's limit, read from the policy on each call.
// With a maximum of 16 GiB, an organisation limit of 1 GiB gives 1 GiB, while 20 GiB or no limit
// gives 16 GiB.
std::uint64_t sync_receive_limit(const SharedPolicy& policy) {
  const auto organisation = policy.read([](const policy::Policy& p) { return p.max_file_bytes; });
  return std::min(sync::kMaxBlobSize, organisation.value_or(sync::kMaxBlobSize));
}

rt::Task<feature::ExtendedResult<plus::SyncStats>> NodeFolderSync::serve_folder_sync(session::SessionStream stream,
                                                                                     identity::DeviceInfo peer,
                                                                                     fs::path state_dir,
                                                                                     FileNameCheck file_check) {
  auto ctx = sync_context(node_, std::move(file_check));
  ctx.state_dir = std::move(state_dir);
  auto serving = sync::serve_folder_sync(std::move(stream), peer.device_id, std::move(ctx));
  co_return co_await std::move(serving);
}

rt::Task<feature::ExtendedResult<plus::BackupResult>> NodeBackupReceiver::serve_photo_backup(
    session::SessionStream stream, identity::DeviceInfo peer, fs::path backup_dir, FileNameCheck file_check) {
  sync::BackupContext ctx{node_.workers, std::move(file_check), sync_receive_limit(node_.policy), node_.cancel};
  auto serving = sync::serve_photo_backup(std::move(stream), std::move(peer), std::move(backup_dir), std::move(ctx));
  co_return co_await std::move(serving);
}

rt::Task<NodeResult<plus::BackupResult>> Node::backup_folder(identity::DeviceId device, std::string folder) {
  // The folder is listed before any connection; one that cannot be read offers nothing.
  auto listing = rt::run_blocking(workers, [folder] { return sync::list_backup_items(fs::path(folder)); });
  auto listed = co_await std::move(listing);
  std::vector<sync::BackupItem> items;
  if (listed) items = std::move(*listed);
  auto connecting = connect_for_feature(device, protocol::Capability::PhotoBackup);
  auto session = co_await std::move(connecting);
  if (!session) co_return session.error();
  auto progress = report_backup_progress(events, device);
  // This side sends, so the context takes the plain blob maximum and not the organisation's
  // receive limit.
  sync::BackupContext ctx{workers, policy_file_check(policy), sync::kMaxBlobSize, cancel};
  auto backing_up = sync::backup_session(std::move(*session), std::move(items), std::move(progress), std::move(ctx));
  auto backed_up = co_await std::move(backing_up);
  if (!backed_up) co_return NodeError::feature(backed_up.error());
  co_return std::move(*backed_up);
}

rt::Task<std::vector<feature::SyncFolder>> Node::sync_folders() const {
  auto loading = rt::run_blocking(workers, [dir = sync_dir] { return sync::load_sync_folders(dir); });
  auto loaded = co_await std::move(loading);
  // To the caller, a list that could not be loaded looks the same as an empty one.
  if (!loaded) co_return std::vector<feature::SyncFolder>{};
  co_return std::move(*loaded);
}

rt::Task<NodeResult<void>> Node::set_sync_folders(std::vector<feature::SyncFolder> folders) {
  for (const auto& folder : folders) {
    // One relative path refuses the whole list, before anything is written.
    if (!folder.path.is_absolute())
      co_return NodeError::feature_message(folder.path.string() + " is not an absolute path");
  }
  auto storing = rt::run_blocking(workers, [dir = sync_dir, folders = std::move(folders)] {
    return sync::save_sync_folders(dir, folders);
  });
  auto stored = co_await std::move(storing);
  // There are two layers of result: the outer one fails when the pool job gave no outcome, and the
  // inner one carries what save_sync_folders returned.
  if (!stored) co_return NodeError::io(std::make_error_code(std::errc::operation_canceled));
  if (!*stored) {
    const auto& e = stored->error();
    // A refusal is passed on by its text, other failures by their error code.
    if (e.kind() == sync::SyncIoError::Kind::refusal) co_return NodeError::io_message(e.display());
    co_return NodeError::io(e.code());
  }
  co_return NodeResult<void>();
}

rt::Task<NodeResult<plus::SyncStats>> Node::sync_now(identity::DeviceId device, std::string folder) {
  auto finding = rt::run_blocking(workers, [dir = sync_dir, folder] { return sync::find_sync_folder(dir, folder); });
  auto found = co_await std::move(finding);
  if (!found || !*found) co_return NodeError::feature_message("no sync folder named " + folder);
  {
    // The lock covers only the insertion and is released before the next wait. emplace returns
    // false for a pair already present, so test and insertion are one step and two callers cannot
    // both pass.
    std::lock_guard guard(syncs_in_progress->lock);
    if (!syncs_in_progress->pairs.emplace(device, folder).second)
      co_return NodeError::feature_message("this folder is already syncing");
  }
  // Built only after the insertion succeeded: were it built earlier, a refused second call would
  // erase the pair of the sync still running. It lives to the end of the coroutine, so the pair
  // stays taken during the whole exchange.
  const SyncingPair held(syncs_in_progress, {device, folder});
  auto running = run_folder_sync(device, std::move(**found));
  auto ran = co_await std::move(running);
  if (ran) {
    emit(NodeEvent{NodeEvent::SyncCompleted{device, ran->folder, ran->sent, ran->received, ran->deleted,
                                            ran->conflicts, false}});
  }
  co_return ran;
}

// Expects the caller to hold the pair in syncs_in_progress: nothing here checks for a second sync
// of the same folder.
rt::Task<NodeResult<plus::SyncStats>> Node::run_folder_sync(identity::DeviceId device, feature::SyncFolder folder) {
  auto connecting = connect_for_feature(device, protocol::Capability::FolderSync);
  auto session = co_await std::move(connecting);
  if (!session) co_return session.error();
  auto syncing = sync::sync_folder_session(std::move(*session), std::move(folder),
                                           sync_context(*this, policy_file_check(policy)));
  auto synced = co_await std::move(syncing);
  if (!synced) co_return NodeError::feature(synced.error());
  co_return std::move(*synced);
}

}  // namespace vhb::node
