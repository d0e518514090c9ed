#include "transfer/manifest_builder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "codec/text.hpp"
#include "identity/unix_time.hpp"
#include "platform/last_error.hpp"
#include "platform/unique_fd.hpp"

namespace vhb::transfer {

namespace fs = std::filesystem;

namespace {

enum class ItemType : std::uint8_t { file, folder, skipped };

struct ItemInfo {
  ItemType type = ItemType::skipped;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified;
};

// What kind of item `st` describes, and a file's size and time.
ItemInfo item_info(const struct stat& st) {
  ItemInfo info;
  if (S_ISDIR(st.st_mode)) {
    info.type = ItemType::folder;
  } else if (S_ISREG(st.st_mode)) {
    info.type = ItemType::file;
    info.size = static_cast<std::uint64_t>(st.st_size);
    // Whole seconds, rounded down; nothing for a time before 1970.
    if (st.st_mtim.tv_sec >= 0) info.modified = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  }
  // Links are never followed, and a fifo, socket or device would block or
  // stream forever when read: both are left out like links.
  return info;
}

// A failure about `path`, named by it: the user learns which of the chosen
// items (or which file in them) could not be read.
TransferError source_error(const fs::path& path, std::error_code error) {
  return TransferError::source_io(codec::utf8_lossy(path.native()), error);
}

// The item itself, links not followed.
TransferResult<ItemInfo> read_item(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return source_error(path, platform::last_error());
  return item_info(st);
}

// The same for `name` in the open folder `folder` (its whole path, `path`,
// when the folder could not be opened): one name looked up, not the path.
TransferResult<ItemInfo> read_item_in(int folder, const std::string& name, const fs::path& path) {
  if (folder < 0) return read_item(path);
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return source_error(path, platform::last_error());
  return item_info(st);
}

class Builder {
 public:
  explicit Builder(BuiltManifest& built) : m_(built.manifest), built_(built) {}

  // The sources found, once every item is walked.
  PathList take_sources() { return std::move(sources_).done(); }

  // The marker of the item being walked, given to each file found under it.
  void start_item(bool from_request) { from_request_ = from_request; }

  TransferResult<void> add_file(std::vector<std::string> components, const ItemInfo& info, const fs::path& source) {
    m_.files.push_back(FileEntry{std::move(components), info.size, info.modified});
    sources_.add(source.native());
    built_.from_request.push_back(from_request_);
    if (m_.files.size() > kMaxManifestFiles) return TransferError::invalid_manifest("too many files");
    return {};
  }

  TransferResult<void> walk_folder(const fs::path& folder, const std::vector<std::string>& components) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return source_error(folder, ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      names.push_back(it->path().filename().native());
    }
    if (ec) return source_error(folder, ec);
    // Plain byte order of the names (char_traits<char> compares as unsigned bytes).
    std::sort(names.begin(), names.end());
    const platform::UniqueFd opened(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (auto& name : names) {
      const fs::path entry = folder / name;
      auto info = read_item_in(opened.get(), name, entry);
      if (!info) return info.error();
      if (!codec::is_valid_utf8(name)) continue;
      if (components.size() + 1 > kMaxPathComponents) continue;
      if (info->type == ItemType::skipped) continue;
      std::vector<std::string> child = components;
      child.push_back(std::move(name));
      if (info->type == ItemType::folder) {
        if (auto r = walk_folder(entry, child); !r) return r;
      } else if (auto r = add_file(std::move(child), *info, entry); !r) {
        return r;
      }
    }
    return {};
  }

 private:
  TransferManifest& m_;
  BuiltManifest& built_;
  PathList::Builder sources_;
  bool from_request_ = true;
};

// The item's name: the last component, a trailing separator ignored ("dir/"
// names dir); none for a root.
std::optional<std::string> item_name(const fs::path& path) {
  fs::path p = path;
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  if (!p.has_filename()) return std::nullopt;
  std::string name = p.filename().native();
  if (name == "." || name == ".." || !codec::is_valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace

TransferResult<BuiltManifest> build_transfer_manifest(const std::vector<SendItem>& items,
                                                      const identity::DeviceId& source_device,
                                                      const identity::DeviceId& target_device,
                                                      std::uint32_t chunk_size) {
  BuiltManifest built;
  TransferManifest& m = built.manifest;
  Builder builder(built);
  for (const auto& item : items) {
    const fs::path path(item.path);
    builder.start_item(item.from_request);
    auto info = read_item(path);
    if (!info) return info.error();
    auto name = item_name(path);
    if (!name) return TransferError::invalid_manifest("unnamed path " + codec::utf8_lossy(path.native()));
    if (info->type == ItemType::skipped) continue;
    if (info->type == ItemType::folder) {
      if (auto r = builder.walk_folder(path, {*name}); !r) return r.error();
    } else if (auto r = builder.add_file({*name}, *info, path); !r) {
      return r.error();
    }
  }
  if (m.files.empty()) return TransferError::invalid_manifest("nothing to send");
  built.sources = builder.take_sources();
  m.source_device = source_device;
  m.target_device = target_device;
  m.chunk_size = chunk_size;
  for (const auto& f : m.files) m.total_size += f.size;
  m.hash_algorithm = "blake3";
  m.created_at = identity::unix_time();
  m.transfer_id = derive_transfer_id(source_device, target_device, chunk_size, m.files);
  return built;
}

TransferResult<BuiltManifest> build_transfer_manifest(const std::vector<fs::path>& paths,
                                                      const identity::DeviceId& source_device,
                                                      const identity::DeviceId& target_device,
                                                      std::uint32_t chunk_size) {
  std::vector<SendItem> items;
  items.reserve(paths.size());
  for (const auto& path : paths) items.push_back(SendItem{path.native(), true});
  return build_transfer_manifest(items, source_device, target_device, chunk_size);
}

}  // namespace vhb::transfer
