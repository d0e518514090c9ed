#pragma once
// The manifest of one synced folder: every file below it by relative path,
// with size, time and content digest. Blocking; callers run it on the worker
// pool. Files whose size and time equal the previous manifest's keep its
// hash unread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <source_location>

#include "sync/file_helpers.hpp"
#include "sync/sync_records.hpp"

namespace vhb::sync {

inline constexpr std::size_t kMaxSyncFiles = 50'000;

struct ScanOptions {
  // Removes temporary and staging files that receives stopped part-way left
  // behind, except those of a destination that a receive of this process holds.
  bool remove_leftovers = true;
};

SyncIoResult<Manifest> scan_sync_folder(const std::filesystem::path& root, const Manifest& previous,
                                        ScanOptions options = {},
                                        std::source_location caller = std::source_location::current());
// The same scan with the previous manifest read by `read_previous`, on a
// thread of its own while the folder is walked, into `previous`.
SyncIoResult<Manifest> scan_sync_folder(const std::filesystem::path& root,
                                        const std::function<Manifest()>& read_previous, Manifest& previous,
                                        ScanOptions options = {},
                                        std::source_location caller = std::source_location::current());

// The 32-digit content digest of a file: BLAKE3's first 16 bytes.
SyncIoResult<std::string> hash_file(const std::filesystem::path& path);

}  // namespace vhb::sync
