#pragma once
// What photo backup offers and remembers: the pictures and videos of a
// folder tree as items, each known by a key made of its name, size and time
// (no content is read), the folder a device's backups go to on the
// receiving side, and the receiver's index of the keys it has stored.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "identity/device_info.hpp"
#include "sync/file_helpers.hpp"

namespace vhb::sync {

inline constexpr std::string_view kBackupIndexFile = ".vhb-backup-index.json";

struct BackupItem {
  std::string key{};  // 32 hex digits
  std::string name{};
  std::uint64_t size = 0;
  std::uint64_t modified = 0;    // Unix seconds, 0 before 1970
  std::filesystem::path path{};  // the sender's own file; never sent
  bool operator==(const BackupItem&) const = default;
};

constexpr auto codec_record(codec::tag<BackupItem>) {
  return codec::record<BackupItem>("BackupItem", codec::field("key", &BackupItem::key),
                                   codec::field("name", &BackupItem::name), codec::field("size", &BackupItem::size),
                                   codec::field("modified", &BackupItem::modified));
}

std::string backup_item_key(std::string_view name, std::uint64_t size, std::uint64_t modified);
std::optional<BackupItem> backup_item_for_path(const std::filesystem::path& path);
bool is_backup_media_name(std::string_view name);
// Every picture and video below `folder` (dot names and links skipped), by time then name.
std::vector<BackupItem> list_backup_items(const std::filesystem::path& folder);
// "<cleaned device name> (<first six id symbols>)", or the six alone.
std::string backup_folder_name(const identity::DeviceInfo& device);

using BackupIndex = std::set<std::string>;
BackupIndex load_backup_index(const std::filesystem::path& index);
// Written atomically and flushed.
SyncIoResult<void> save_backup_index(const std::filesystem::path& index, const BackupIndex& keys);

}  // namespace vhb::sync
