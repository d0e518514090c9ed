// sync_folders, set_sync_folders, sync_now and backup: this device's sync
// folders, one two-way sync of a folder with another device, and a photo
// backup to another device.
#include "agent/folder_sync_jobs.hpp"
#include "agent/method_table.hpp"

namespace vhb::agent {

namespace {

using SyncFolderList = std::vector<plus::SyncFolder>;

// Answers with the list as the node loads it; there is no error to pass on.
rt::Task<TextResult<SyncFolderList>> sync_folders(std::shared_ptr<Agent> agent, req::SyncFolders) {
  auto loading = agent->node->sync_folders();
  auto folders = co_await std::move(loading);
  co_return reply(std::move(folders));
}

// Stores, then loads again for the reply. A failed store returns its error before the second load,
// so a list in the answer means that the store succeeded.
rt::Task<TextResult<SyncFolderList>> set_sync_folders(std::shared_ptr<Agent> agent, req::SetSyncFolders params) {
  auto storing = agent->node->set_sync_folders(std::move(params.folders));
  auto stored = co_await std::move(storing);
  if (!stored) co_return refuse<SyncFolderList>(stored.error().display());
  // What the file holds now, not what was asked for.
  auto loading = agent->node->sync_folders();
  auto folders = co_await std::move(loading);
  co_return reply(std::move(folders));
}

rt::Task<TextResult<sync::SyncStats>> sync_now(std::shared_ptr<Agent> agent, req::SyncNow params) {
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<sync::SyncStats>(device.error());
  // The namespace must stay in this call. Inside the unnamed namespace a plain sync_now would name
  // this handler itself, whose parameters do not fit, and hide the function that does the sync.
  auto syncing = agent::sync_now(agent->node, *device, std::move(params.folder));
  auto synced = co_await std::move(syncing);
  if (!synced) co_return refuse<sync::SyncStats>(synced.error().display());
  co_return reply(std::move(*synced));
}

// The device is resolved before the folder is looked at, so with both wrong the caller hears about
// the device.
rt::Task<TextResult<sync::BackupResult>> backup(std::shared_ptr<Agent> agent, req::Backup params) {
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<sync::BackupResult>(device.error());
  auto backing_up = backup_folder(agent->node, *device, std::move(params.folder));
  auto backed_up = co_await std::move(backing_up);
  if (!backed_up) co_return refuse<sync::BackupResult>(backed_up.error().display());
  co_return reply(std::move(*backed_up));
}

}  // namespace

void add_sync_methods(MethodTable& table) {
  table.set<req::SyncFolders>(sync_folders);
  table.set<req::SetSyncFolders>(set_sync_folders);
  // Two functions go by this name here, the handler above and the one it calls; the handler is the
  // one whose parameters match the request type.
  table.set<req::SyncNow>(sync_now);
  table.set<req::Backup>(backup);
}

}  // namespace vhb::agent
