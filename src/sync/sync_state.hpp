#pragma once
// The rules a synced folder obeys on this device: the form of a relative
// path, the names a sync never touches, which names this device (and the
// Windows and phone peers it syncs with) can store, the safe resolution of a
// relative path, and the versions area ".vhb-versions" where every replaced
// or deleted copy goes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/file_helpers.hpp"
#include "sync/sync_records.hpp"

namespace vhb::sync {

inline constexpr std::string_view kVersionsFolder = ".vhb-versions";
inline constexpr std::string_view kStagingSuffix = ".vhb-sync-in";
inline constexpr std::string_view kPartialMarker = ".vhb-part-";
inline constexpr std::size_t kMaxRelPathBytes = 4096;
// How long kept copies stay at least.
inline constexpr std::uint64_t kVersionKeepSeconds = 2'592'000;

// The organisation's check of a file name about to be received: none when it
// may be received, else the refusal text.
using NameCheck = std::function<std::optional<std::string>(std::string_view name)>;

// The components of a relative path, or none when it is empty, longer than
// 4096 bytes, or has a component that is empty or fails is_safe_name.
std::optional<std::vector<std::string>> split_rel_path(std::string_view path);
// Names a sync never lists, sends, receives or keeps: the versions area, "~$"
// lock files, temporary and staging files of receives, system files, ".tmp".
bool is_ignored_name(std::string_view component);
bool name_allowed_on_this_device(std::string_view path);
// The local path, or none when the path is refused or leads through a link,
// a file where a folder is needed, or onto a folder or link.
std::optional<std::filesystem::path> resolve_sync_path(const std::filesystem::path& root, std::string_view path);
// resolve_sync_path of each of `paths` in one call, each folder on the way
// looked at once for all of them.
std::vector<std::optional<std::filesystem::path>> resolve_sync_paths(const std::filesystem::path& root,
                                                                     const std::vector<std::string>& paths);

// "YYYY-MM-DD HHMMSS" of a UTC time.
std::string version_stamp(std::uint64_t seconds);
// Moves the file at `path` into root/.vhb-versions/stamp/path, under the
// next free name when that is taken; false when there was no file to move.
SyncIoResult<bool> keep_version(const std::filesystem::path& root, std::string_view path, std::string_view stamp);
// keep_version for each path in order, counting moved files in `stats.deleted`.
SyncIoResult<void> apply_deletions(const std::filesystem::path& root, const std::vector<std::string>& paths,
                                   std::string_view stamp, SyncStats& stats);
// Removes version folders dated before now minus 30 days; ignores every error.
void prune_versions(const std::filesystem::path& root, std::uint64_t now);
// The first refusal of `check` for the last components of `paths`.
std::optional<std::string> first_refusal(const std::vector<std::string>& paths, const NameCheck& check);

// The destination that a leftover temporary or staging file was for, or none
// when `name` is neither.
std::optional<std::string> leftover_destination_name(std::string_view name);

}  // namespace vhb::sync
