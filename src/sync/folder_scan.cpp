#include "sync/folder_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "codec/text.hpp"
#include "crypto/blake3.hpp"
#include "platform/file_names.hpp"
#include "platform/unique_fd.hpp"
#include "rt/network_thread.hpp"
#include "sync/receive_claims.hpp"
#include "sync/sync_state.hpp"

namespace vhb::sync {

namespace fs = std::filesystem;

namespace {

void remove_if_leftover(const fs::path& folder, std::string_view name) {
  auto destination = leftover_destination_name(name);
  if (!destination) return;
  // A sync receives into a staging file through a partial file of its own:
  // both belong to the destination that the staging name stands for.
  while (auto outer = leftover_destination_name(*destination)) destination = std::move(outer);
  if (destination_claimed(folder / *destination)) return;
  ::unlink((folder / std::string(name)).c_str());
}

// A file whose content the scan has to hash, and the entry that takes it.
struct ToHash {
  fs::path path;
  SyncEntry* entry;
};

std::optional<SyncIoError> hash_all(const std::vector<ToHash>& files);

}  // namespace

SyncIoResult<std::string> hash_file(const fs::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.open()) return SyncIoError{errno_error(), {}};
  crypto::Blake3 hasher;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SyncIoError{errno_error(), {}};
    if (n == 0) break;
    hasher.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
  }
  const auto digest = hasher.finalize();
  return hex_encode_16(std::span<const std::uint8_t, 16>(digest.data(), 16));
}

namespace {

// Hashes `files` on a few threads of its own (the scan is one call on the
// worker pool); the error of the earliest file that fails, if any.
std::optional<SyncIoError> hash_all(const std::vector<ToHash>& files) {
  constexpr std::size_t kHashThreads = 4;
  std::atomic<std::size_t> next{0};
  std::vector<std::optional<SyncIoError>> errors(files.size());
  const auto work = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++) {
      auto hashed = hash_file(files[i].path);
      if (hashed) {
        files[i].entry->hash = std::move(*hashed);
      } else {
        errors[i] = hashed.error();
      }
    }
  };
  const std::size_t helpers = std::min(kHashThreads, files.size() / 16);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  for (auto& e : errors)
    if (e) return std::move(e);
  return std::nullopt;
}

}  // namespace

SyncIoResult<Manifest> scan_sync_folder(const fs::path& root, const Manifest& previous, ScanOptions options,
                                        std::source_location caller) {
  rt::forbid_on_network_thread("sync::scan_sync_folder", caller);
  Manifest manifest;
  std::vector<ToHash> to_hash;
  std::vector<std::pair<fs::path, std::string>> stack{{root, std::string()}};
  while (!stack.empty()) {
    auto [folder, rel] = std::move(stack.back());
    stack.pop_back();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return SyncIoError{errno_error(), {}};
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    const int listing_error = errno;
    ::closedir(dir);
    if (listing_error != 0) return SyncIoError{std::error_code(listing_error, std::generic_category()), {}};
    for (const auto& name : names) {
      if (name == "." || name == "..") continue;
      // A name with no faithful text form cannot travel: it is left alone.
      if (!codec::is_valid_utf8(name)) continue;
      if (options.remove_leftovers) remove_if_leftover(folder, name);
      if (is_ignored_name(name) || !platform::is_safe_name(name)) continue;
      const fs::path at = folder / name;
      struct stat st {};
      if (::lstat(at.c_str(), &st) != 0) continue;
      std::string path = rel.empty() ? name : rel + "/" + name;
      if (S_ISDIR(st.st_mode)) {
        stack.emplace_back(at, std::move(path));
        continue;
      }
      // Links are never followed; fifos, sockets and devices have no content to sync.
      if (!S_ISREG(st.st_mode)) continue;
      SyncEntry entry;
      entry.size = static_cast<std::uint64_t>(st.st_size);
      entry.mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
      const auto known = previous.find(path);
      const bool unchanged =
          known != previous.end() && known->second.size == entry.size && known->second.mtime == entry.mtime;
      if (unchanged) entry.hash = known->second.hash;
      auto [at_entry, _] = manifest.emplace(std::move(path), std::move(entry));
      if (!unchanged) to_hash.push_back({at, &at_entry->second});
      if (manifest.size() > kMaxSyncFiles)
        return SyncIoError{std::make_error_code(std::errc::file_too_large),
                           fmt::format("more than {} files in the sync folder", kMaxSyncFiles)};
    }
  }
  if (auto failed = hash_all(to_hash)) return *failed;
  return manifest;
}

}  // namespace vhb::sync
