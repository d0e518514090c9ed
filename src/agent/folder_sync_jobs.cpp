/*
 * Runs folder syncs and photo backups against another device, each over a session opened for its
 * capability. sync_now finds the named folder, claims the device and folder pair in the node's
 * shared set, and leaves the exchange to run_folder_sync. That function neither checks nor claims
 * the pair, so a direct caller gets no protection from a second sync of the same folder.
 * backup_folder does not use the set.
 */
#include "agent/folder_sync_jobs.hpp"

#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "feature/sync_exchanges.hpp"
#include "node/node_callbacks.hpp"
#include "sync/backup_exchange.hpp"
#include "sync/sync_exchange.hpp"
#include "sync/sync_registry.hpp"

namespace vhb::agent {

namespace fs = std::filesystem;
using node::NodeError;
using node::NodeEvent;
using node::NodeResult;

namespace {

// Takes the pair out of the set when the sync ends, however it ends.
class SyncingPair {
 public:
  SyncingPair(std::shared_ptr<node::SyncsInProgress> set, std::pair<identity::DeviceId, std::string> pair)
      : set_(std::move(set)), pair_(std::move(pair)) {}
  // A copy would erase the pair when it ended, while the sync it stands for was still running.
  SyncingPair(const SyncingPair&) = delete;
  SyncingPair& operator=(const SyncingPair&) = delete;
  ~SyncingPair() {
    std::lock_guard guard(set_->lock);
    set_->pairs.erase(pair_);
  }

 private:
  std::shared_ptr<node::SyncsInProgress> set_;
  std::pair<identity::DeviceId, std::string> pair_;
};

}  // namespace

rt::Task<NodeResult<sync::SyncStats>> sync_now(std::shared_ptr<node::Node> node, identity::DeviceId device,
                                               std::string folder) {
  auto finding =
      rt::run_blocking(node->workers, [dir = node->sync_dir, folder] { return sync::find_sync_folder(dir, folder); });
  auto found = co_await std::move(finding);
  // Covers both a lookup that failed and one that found nothing; the caller gets the same message.
  if (!found || !*found) co_return NodeError::feature_message("no sync folder named " + folder);
  {
    // The lock covers only the claim and is released before anything is awaited. emplace tests and
    // claims in one step, so of two requests for the same pair just one goes on; the same folder
    // with another device is a different pair.
    std::lock_guard guard(node->syncs_in_progress->lock);
    if (!node->syncs_in_progress->pairs.emplace(device, folder).second)
      co_return NodeError::feature_message("this folder is already syncing");
  }
  // Made only after the claim succeeded: were it made earlier, a refused request would erase the
  // pair of the sync still running.
  const SyncingPair held(node->syncs_in_progress, {device, folder});
  auto running = run_folder_sync(node, device, std::move(**found));
  auto ran = co_await std::move(running);
  // Only a completed sync is announced; a failed one reaches the caller as an error, without this
  // event.
  if (ran) {
    node->emit(NodeEvent{
        NodeEvent::SyncCompleted{device, ran->folder, ran->sent, ran->received, ran->deleted, ran->conflicts, false}});
  }
  co_return ran;
}

rt::Task<NodeResult<sync::SyncStats>> run_folder_sync(std::shared_ptr<node::Node> node, identity::DeviceId device,
                                                      plus::SyncFolder folder) {
  auto connecting = node->connect_for_feature(device, protocol::Capability::FolderSync);
  auto session = co_await std::move(connecting);
  if (!session) co_return session.error();
  auto ctx = feature::folder_sync_context(node->workers, node->sync_dir, node->policy, node->cancel,
                                          node::policy_file_check(node->policy));
  auto syncing = sync::sync_folder_session(std::move(*session), std::move(folder), std::move(ctx));
  auto synced = co_await std::move(syncing);
  // A failed exchange is wrapped as a feature error, while a failed connection above is passed on
  // as it came.
  if (!synced) co_return NodeError::feature(synced.error());
  co_return std::move(*synced);
}

rt::Task<NodeResult<sync::BackupResult>> backup_folder(std::shared_ptr<node::Node> node, identity::DeviceId device,
                                                       std::string folder) {
  // The folder is listed before any connection; one that cannot be read offers nothing.
  auto listing = rt::run_blocking(node->workers, [folder] { return sync::list_backup_items(fs::path(folder)); });
  auto listed = co_await std::move(listing);
  std::vector<sync::BackupItem> items;
  // After a failed listing the items stay empty and the backup still connects and runs, so an
  // unreadable folder is not reported as an error here.
  if (listed) items = std::move(*listed);
  auto connecting = node->connect_for_feature(device, protocol::Capability::PhotoBackup);
  auto session = co_await std::move(connecting);
  if (!session) co_return session.error();
  auto progress = node::report_backup_progress(node->events, device);
  sync::BackupContext ctx{node->workers, node::policy_file_check(node->policy), sync::kMaxBlobSize, node->cancel};
  auto backing_up = sync::backup_session(std::move(*session), std::move(items), std::move(progress), std::move(ctx));
  auto backed_up = co_await std::move(backing_up);
  if (!backed_up) co_return NodeError::feature(backed_up.error());
  co_return std::move(*backed_up);
}

}  // namespace vhb::agent
