#include "sync/sync_registry.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "codec/api.hpp"
#include "codec/text.hpp"
#include "crypto/blake3.hpp"
#include "platform/atomic_write.hpp"
#include "platform/file_names.hpp"

namespace vhb::sync {

namespace fs = std::filesystem;

namespace {

SyncIoError refusal(std::string text) { return SyncIoError{std::make_error_code(std::errc::invalid_argument), std::move(text)}; }

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) return std::nullopt;
  return text;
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
  auto text = read_file(sync_base_path(state_dir, peer, folder));
  if (!text) return {};
  auto base = codec::from_json<Manifest>(*text);
  if (!base) return {};
  return std::move(*base);
}

SyncIoResult<void> save_sync_base(const fs::path& state_dir, const identity::DeviceId& peer, std::string_view folder,
                                    const Manifest& state) {
  return write_atomically(sync_base_path(state_dir, peer, folder), codec::to_json(state));
}

}  // namespace vhb::sync
