/*
 * Walks a folder tree for pictures and videos, turns each into an item built from file metadata,
 * and loads and saves the set of item keys as JSON. The key follows from name, size and time, so a
 * file whose size or time changes counts as a new item. The functions share no state; a file or
 * folder that can't be read during the walk is left out and the walk goes on.
 */
#include "sync/backup_items.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "codec/api.hpp"
#include "codec/text.hpp"
#include "crypto/blake3.hpp"
#include "platform/atomic_write.hpp"

namespace vhb::sync {

namespace fs = std::filesystem;

std::string backup_item_key(std::string_view name, std::uint64_t size, std::uint64_t modified) {
  // The separators keep fields apart: name "a1" with size 2 and name "a" with size 12 would
  // otherwise both begin "a12". Changing this text changes the keys, so saved indexes would no
  // longer match.
  const std::string text = fmt::format("{}\x1f{}\x1f{}", name, size, modified);
  const auto digest = crypto::blake3_hash(std::string_view(text));
  return codec::lower_hex(std::span(digest).first(16));
}

std::optional<BackupItem> backup_item_for_path(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // stat follows links, so a second look with lstat is needed to turn away a link to a regular
  // file.
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0 || S_ISLNK(link.st_mode)) return std::nullopt;
  if (path.filename().empty()) return std::nullopt;
  BackupItem item;
  item.name = codec::utf8_lossy(path.filename().native());
  item.size = static_cast<std::uint64_t>(st.st_size);
  item.modified = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  item.key = backup_item_key(item.name, item.size, item.modified);
  item.path = path;
  return item;
}

bool is_backup_media_name(std::string_view name) {
  const auto dot = name.rfind('.');
  // "photo" and "photo." both fail here; "a.b.JPG" goes on as "JPG" and matches once lowered.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::string_view kMedia[] = {"jpg", "jpeg", "png", "gif", "heic", "heif", "webp", "dng",
                                                "raw", "mp4",  "mov", "m4v", "3gp",  "mkv",  "avi",  "webm"};
  return std::find(std::begin(kMedia), std::end(kMedia), ext) != std::end(kMedia);
}

std::vector<BackupItem> list_backup_items(const fs::path& folder) {
  std::vector<BackupItem> items;
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    const fs::path dir_path = std::move(stack.back());
    stack.pop_back();
    DIR* dir = ::opendir(dir_path.c_str());
    if (dir == nullptr) continue;
    // Names are collected and the folder closed before any descent, so one directory handle is
    // open at a time however deep the tree.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const auto& raw : names) {
      const std::string name = codec::utf8_lossy(raw);
      // This also drops "." and "..", without which the walk would never end.
      if (name.starts_with('.')) continue;
      // The path uses the raw bytes, since the lossy name may not match the file on disk.
      const fs::path at = dir_path / raw;
      struct stat st {};
      if (::lstat(at.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
      if (S_ISDIR(st.st_mode)) {
        stack.push_back(at);
      } else if (is_backup_media_name(name)) {
        if (auto item = backup_item_for_path(at)) items.push_back(std::move(*item));
      }
    }
  }
  // Items of equal time and name end up adjacent, which the splitting into rounds relies on.
  std::stable_sort(items.begin(), items.end(), [](const BackupItem& a, const BackupItem& b) {
    if (a.modified != b.modified) return a.modified < b.modified;
    return a.name < b.name;
  });
  return items;
}

std::string backup_folder_name(const identity::DeviceInfo& device) {
  std::vector<char32_t> cps = codec::decode_utf8(codec::utf8_lossy(device.device_name));
  for (char32_t& c : cps) {
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    if (control || std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos) c = U'_';
  }
  // Spaces go first, then dots: "..My/Phone " becomes "My_Phone". A name of dots alone ends empty,
  // and the id symbols stand in for it.
  std::size_t begin = 0, end = cps.size();
  while (begin < end && codec::is_white_space(cps[begin])) ++begin;
  while (end > begin && codec::is_white_space(cps[end - 1])) --end;
  while (begin < end && cps[begin] == U'.') ++begin;
  while (end > begin && cps[end - 1] == U'.') --end;
  const std::string cleaned = codec::encode_utf8(std::vector<char32_t>(cps.begin() + static_cast<std::ptrdiff_t>(begin),
                                                                       cps.begin() + static_cast<std::ptrdiff_t>(end)));
  // The id's first six symbols, without the group dash that follows the fifth.
  std::string id = identity::encode_device_id(device.device_id);
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  const std::string six = id.substr(0, 6);
  return cleaned.empty() ? six : cleaned + " (" + six + ")";
}

BackupIndex load_backup_index(const fs::path& index) {
  std::ifstream in(index, std::ios::binary);
  // A missing or undecodable index gives an empty set, so no key counts as stored.
  if (!in) return {};
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  auto keys = codec::from_json<std::vector<std::string>>(text);
  if (!keys) return {};
  return BackupIndex(keys->begin(), keys->end());
}

SyncIoResult<void> save_backup_index(const fs::path& index, const BackupIndex& keys) {
  const std::vector<std::string> ordered(keys.begin(), keys.end());
  auto written = platform::atomic_write(index, codec::as_bytes(codec::to_json(ordered)), {.owner_only = false});
  if (!written) return SyncIoError{written.error(), {}};
  return {};
}

}  // namespace vhb::sync
