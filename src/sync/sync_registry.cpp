#include "sync/sync_registry.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "codec/api.hpp"
#include "codec/text.hpp"
#include "crypto/blake3.hpp"
#include "platform/atomic_write.hpp"
#include "platform/file_contents.hpp"
#include "platform/file_names.hpp"

namespace vhb::sync {

namespace fs = std::filesystem;

namespace {

SyncIoError refusal(std::string text) {
  return SyncIoError{std::make_error_code(std::errc::invalid_argument), std::move(text)};
}

std::optional<std::string> read_file(const fs::path& path) {
  // In large reads: a base record of tens of thousands of files, read a
  // character at a time through a stream, took a good part of its load.
  auto text = platform::read_file_contents(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

SyncIoResult<void> write_atomically(const fs::path& path, std::string_view text) {
  auto written = platform::atomic_write(path, codec::as_bytes(text));
  if (!written) return SyncIoError{written.error(), {}};
  return {};
}

bool contains_or_inside(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const auto starts_below = [](const std::string& inner, std::string outer) {
    while (!outer.empty() && outer.back() == '/') outer.pop_back();
    outer += '/';
    return inner.starts_with(outer);
  };
  return starts_below(a, b) || starts_below(b, a);
}

// The form of the state folder, which need not exist yet: its parent's form and its own name.
std::string state_folder_form(const fs::path& state_dir) {
  const fs::path parent = state_dir.parent_path();
  const fs::path name = state_dir.filename();
  if (parent.empty() || name.empty() || parent == state_dir) return comparison_form(state_dir);
  return codec::to_lowercase(comparison_form(parent) + "/" + codec::utf8_lossy(name.native()));
}

// The base records this process read or wrote last, each as long as its
// file is the very one it came from: a round reads its base back whole, and
// parsing tens of thousands of entries took much of a round that found few
// changes. Bounded in records and entries.
constexpr std::size_t kCachedBases = 4;
constexpr std::size_t kCachedBaseEntries = 100'000;

// Which file a path names, and its size and time: a rewrite (always a new
// file, renamed over the old) changes it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t seconds = 0;
  long nanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

class BaseCache {
 public:
  std::shared_ptr<const Manifest> find(const fs::path& path, const FileIdentity& identity) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->path != path) continue;
      if (!(it->identity == identity)) {
        entries_.erase(it);
        return nullptr;
      }
      entries_.splice(entries_.begin(), entries_, it);
      return it->base;
    }
    return nullptr;
  }

  void put(const fs::path& path, const FileIdentity& identity, std::shared_ptr<const Manifest> base) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.path == path; });
    if (base->size() > kCachedBaseEntries) return;
    entries_.push_front(Entry{path, identity, std::move(base)});
    std::size_t entries = 0;
    std::size_t kept = 0;
    for (auto it = entries_.begin(); it != entries_.end();) {
      entries += it->base->size();
      if (++kept > kCachedBases || entries > kCachedBaseEntries) {
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  struct Entry {
    fs::path path;
    FileIdentity identity;
    std::shared_ptr<const Manifest> base;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;  // the last used first
};

BaseCache& base_cache() {
  static BaseCache cache;
  return cache;
}

}  // namespace

std::string comparison_form(const fs::path& path) {
  std::error_code e;
  fs::path canonical = fs::canonical(path, e);
  if (e) canonical = path;
  std::string text = codec::utf8_lossy(canonical.native());
  std::replace(text.begin(), text.end(), '\\', '/');
  return codec::to_lowercase(text);
}

SyncIoResult<void> save_sync_folders(const fs::path& state_dir, const std::vector<plus::SyncFolder>& folders) {
  const std::string own = state_folder_form(state_dir);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const auto& folder = folders[i];
    const bool repeated = std::any_of(folders.begin(), folders.begin() + static_cast<std::ptrdiff_t>(i),
                                      [&](const plus::SyncFolder& f) { return f.name == folder.name; });
    if (!platform::is_safe_name(folder.name) || repeated)
      return refusal("invalid or duplicate sync folder name: " + folder.name);
    const std::string shown = codec::utf8_lossy(folder.path.native());
    std::error_code e;
    if (!fs::is_directory(folder.path, e)) return refusal(shown + " is not a folder");
    if (contains_or_inside(comparison_form(folder.path), own))
      return refusal(shown + " contains or is inside the app's own data; choose another folder");
  }
  return write_atomically(state_dir / kSyncFoldersFile, codec::to_json(folders, true));
}

std::vector<plus::SyncFolder> load_sync_folders(const fs::path& state_dir) {
  auto text = read_file(state_dir / kSyncFoldersFile);
  if (!text) return {};
  auto folders = codec::from_json<std::vector<plus::SyncFolder>>(*text);
  if (!folders) return {};
  return std::move(*folders);
}

std::optional<plus::SyncFolder> find_sync_folder(const fs::path& state_dir, std::string_view name) {
  for (auto& folder : load_sync_folders(state_dir))
    if (folder.name == name) return std::move(folder);
  return std::nullopt;
}

fs::path sync_base_path(const fs::path& state_dir, const identity::DeviceId& peer, std::string_view folder) {
  std::string text = identity::encode_device_id(peer);
  text += '\x1f';
  text += folder;
  const auto digest = crypto::blake3_hash(std::string_view(text));
  return state_dir / ("base-" + codec::lower_hex(std::span(digest).first(12)) + ".json");
}

Manifest load_sync_base(const fs::path& state_dir, const identity::DeviceId& peer, std::string_view folder) {
  const fs::path path = sync_base_path(state_dir, peer, folder);
  const auto before = identity_of(path);
  if (!before) return {};
  if (auto cached = base_cache().find(path, *before)) return *cached;
  auto text = read_file(path);
  if (!text) return {};
  auto base = codec::from_json<Manifest>(*text);
  if (!base) return {};
  // Kept only when the file read is the one looked at before.
  if (const auto after = identity_of(path); after && *after == *before)
    base_cache().put(path, *after, std::make_shared<const Manifest>(*base));
  return std::move(*base);
}

SyncIoResult<void> save_sync_base(const fs::path& state_dir, const identity::DeviceId& peer, std::string_view folder,
                                  Manifest state) {
  const fs::path path = sync_base_path(state_dir, peer, folder);
  if (auto written = write_atomically(path, codec::to_json(state)); !written) return written;
  if (const auto identity = identity_of(path))
    base_cache().put(path, *identity, std::make_shared<const Manifest>(std::move(state)));
  return {};
}

}  // namespace vhb::sync
