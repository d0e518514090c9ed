#pragma once
// Folder sync and photo backup in the node: the answering sides handed every
// inbound folder_sync and photo_backup stream.
#include <filesystem>

#include "node/policy_hooks.hpp"
#include "node/sync_services.hpp"

namespace vhb::node {

class Node;

// The answering side of a sync on this node's worker pool.
class NodeFolderSync final : public FolderSyncService {
 public:
  explicit NodeFolderSync(Node& node) : node_(node) {}
  rt::Task<session::ExtendedResult<plus::SyncStats>> serve_folder_sync(session::SessionStream stream,
                                                                       identity::DeviceInfo peer,
                                                                       std::filesystem::path state_dir,
                                                                       FileNameCheck file_check) override;

 private:
  Node& node_;
};

// The receiving side of photo backup on this node's worker pool.
class NodeBackupReceiver final : public BackupReceiver {
 public:
  explicit NodeBackupReceiver(Node& node) : node_(node) {}
  rt::Task<session::ExtendedResult<plus::BackupResult>> serve_photo_backup(session::SessionStream stream,
                                                                           identity::DeviceInfo peer,
                                                                           std::filesystem::path backup_dir,
                                                                           FileNameCheck file_check) override;

 private:
  Node& node_;
};

// The receive limit of sync and backup: 16 GiB, or the organisation's smaller one.
std::uint64_t sync_receive_limit(const policy::SharedPolicy& policy);

}  // namespace vhb::node
