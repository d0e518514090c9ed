#pragma once
// Folder sync and photo backup served to another device: the answering
// sides handed every inbound folder_sync and photo_backup stream, run by the
// sync library's exchanges on the worker pool.
#include <cstdint>
#include <filesystem>

#include "feature/sync_services.hpp"
#include "policy/shared_policy.hpp"
#include "rt/cancellation.hpp"
#include "rt/worker_pool.hpp"
#include "sync/sync_exchange.hpp"

namespace vhb::feature {

// The receive limit of sync and backup: 16 GiB, or the organisation's smaller one.
std::uint64_t sync_receive_limit(const policy::SharedPolicy& policy);

// What a sync of the folders registered in `state_dir` runs with, on either
// side: the pool, the receive limit of the policy in force, the token that
// stops it and the check of every received name.
sync::SyncContext folder_sync_context(rt::WorkerPool workers, std::filesystem::path state_dir,
                                      const policy::SharedPolicy& policy, rt::CancellationToken cancel,
                                      FileNameCheck check);

// The answering sides of folder sync and photo backup: the sync library's
// exchanges on `workers`, each received file held to the receive limit of
// the policy in force, stopped by `cancel`.
class SyncExchanges final : public FolderSyncService, public BackupReceiver {
 public:
  SyncExchanges(rt::WorkerPool workers, policy::SharedPolicy policy, rt::CancellationToken cancel)
      : workers_(std::move(workers)), policy_(std::move(policy)), cancel_(std::move(cancel)) {}
  rt::Task<session::ExtendedResult<sync::SyncStats>> serve_folder_sync(session::SessionStream stream,
                                                                       identity::DeviceInfo peer,
                                                                       std::filesystem::path state_dir,
                                                                       FileNameCheck file_check) override;
  rt::Task<session::ExtendedResult<sync::BackupResult>> serve_photo_backup(session::SessionStream stream,
                                                                           identity::DeviceInfo peer,
                                                                           std::filesystem::path backup_dir,
                                                                           FileNameCheck file_check) override;

 private:
  rt::WorkerPool workers_;
  policy::SharedPolicy policy_;
  rt::CancellationToken cancel_;
};

}  // namespace vhb::feature
