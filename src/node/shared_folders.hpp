#pragma once
// The folders this device lets its paired devices browse and fetch from:
// "shared-folders.json" in the data directory, a JSON array of {"name",
// "path"} in list order. Only the node writes it, and only a list that passed
// every rule; every reader treats a missing or broken file as no folders.
#include <filesystem>
#include <string_view>
#include <vector>

#include "node/node_error.hpp"
#include "plus/folder_entry.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::node {

inline constexpr std::string_view kSharedFoldersFile = "shared-folders.json";
inline constexpr std::size_t kMaxSharedFolderNameBytes = 100;

// The stored list; empty when the file is missing, unreadable or not such an
// array. Blocking: reads the disk.
std::vector<plus::SharedFolder> load_shared_folders(const std::filesystem::path& data_dir);

// load_shared_folders on the worker pool; none once the pool has stopped.
rt::Task<std::vector<plus::SharedFolder>> load_shared_folders_on(rt::WorkerPool workers,
                                                                 std::filesystem::path data_dir);

// The rules a new list must pass, in list order: a name that is not blank, at
// most 100 bytes, free of "/", ":" and "\", not repeated (byte for byte);
// an absolute path to an existing directory (a link to one counts as it).
// The first entry that breaks one gives "cannot share <path> as <name>".
// Blocking: looks at the disk.
NodeResult<void> check_shared_folders(const std::vector<plus::SharedFolder>& folders);

// Checks the whole list, then replaces the stored file with it (two-space
// indentation, an atomic write). A refused list writes nothing. Blocking.
NodeResult<void> store_shared_folders(const std::filesystem::path& data_dir,
                                      const std::vector<plus::SharedFolder>& folders);

}  // namespace vhb::node
