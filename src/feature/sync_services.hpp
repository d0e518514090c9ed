#pragma once
// The serving sides of photo backup and folder sync: each owns its whole
// exchange on the stream and tests every received file name with the
// organisation's file-name check. The sync subsystem provides the real ones.
#include <filesystem>
#include <vector>

#include "feature/file_name_check.hpp"
#include "identity/device_info.hpp"
#include "plus/folder_entry.hpp"
#include "rt/task.hpp"
#include "session/extended_error.hpp"
#include "session/session_stream.hpp"
#include "sync/sync_records.hpp"

namespace vhb::feature {

class BackupReceiver {
 public:
  virtual ~BackupReceiver() = default;
  virtual rt::Task<session::ExtendedResult<sync::BackupResult>> serve_photo_backup(session::SessionStream stream,
                                                                                   identity::DeviceInfo peer,
                                                                                   std::filesystem::path backup_dir,
                                                                                   FileNameCheck file_check) = 0;
};

class FolderSyncService {
 public:
  virtual ~FolderSyncService() = default;
  // Looks up the folder the peer names in the registry of `state_dir`.
  virtual rt::Task<session::ExtendedResult<sync::SyncStats>> serve_folder_sync(session::SessionStream stream,
                                                                               identity::DeviceInfo peer,
                                                                               std::filesystem::path state_dir,
                                                                               FileNameCheck file_check) = 0;
};

}  // namespace vhb::feature
