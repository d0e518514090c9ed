#pragma once
// The device's record of folder sync, in the sync state folder: "folders.json"
// (the local folders offered for sync, each under a public name) and one base
// record per peer and folder (the state both agreed on at the end of their
// last sync). Every call reads or writes the files afresh; nothing is cached.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/system/result.hpp>

#include "plus/folder_entry.hpp"
#include "identity/device_id.hpp"
#include "sync/file_helpers.hpp"
#include "sync/sync_records.hpp"

namespace vhb::sync {

inline constexpr std::string_view kSyncFoldersFile = "folders.json";

// Checks the whole list (names safe and unique, paths existing folders, none
// holding or inside `state_dir`), then replaces "folders.json" atomically.
SyncIoResult<void> save_sync_folders(const std::filesystem::path& state_dir,
                                     const std::vector<plus::SyncFolder>& folders);
// The saved list; empty when the file is missing or unreadable.
std::vector<plus::SyncFolder> load_sync_folders(const std::filesystem::path& state_dir);
std::optional<plus::SyncFolder> find_sync_folder(const std::filesystem::path& state_dir, std::string_view name);

// "base-" + 24 hex digits of BLAKE3(device id text, U+001F, folder) + ".json".
std::filesystem::path sync_base_path(const std::filesystem::path& state_dir, const identity::DeviceId& peer,
                                     std::string_view folder);
// The stored base record; empty when missing or unreadable.
Manifest load_sync_base(const std::filesystem::path& state_dir, const identity::DeviceId& peer,
                        std::string_view folder);
SyncIoResult<void> save_sync_base(const std::filesystem::path& state_dir, const identity::DeviceId& peer,
                                  std::string_view folder, Manifest state);

// The form in which two folders are compared: canonical when it exists,
// "/"-separated, fully lower-cased.
std::string comparison_form(const std::filesystem::path& path);

}  // namespace vhb::sync
