#include "sync/folder_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "codec/text.hpp"
#include "crypto/blake3.hpp"
#include "platform/file_names.hpp"
#include "platform/unique_fd.hpp"
#include "rt/blocked_wait.hpp"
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

namespace {

// Threads that walk the folder tree: a scan of tens of thousands of files is
// mostly one stat each, and a sync waits for it on both devices.
constexpr std::size_t kScanThreads = 8;

// What one thread of a scan found: each file with its size and time.
struct ScanPart {
  std::vector<std::pair<std::string, SyncEntry>> files;
};

// The folders still to list, shared by the threads of one scan; a thread
// that finds none waits until the others have listed theirs.
class FolderQueue {
 public:
  explicit FolderQueue(fs::path root) { pending_.push_back({std::move(root), std::string()}); }

  std::optional<std::pair<fs::path, std::string>> take() {
    // The scan's own threads bring the folders, never the pool's calls.
    const rt::BlockedWait waiting("the folder scan's other threads");
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !pending_.empty() || busy_ == 0 || stopped_; });
    if (pending_.empty() || stopped_) return std::nullopt;
    auto next = std::move(pending_.back());
    pending_.pop_back();
    ++busy_;
    return next;
  }
  void add(std::vector<std::pair<fs::path, std::string>> folders) {
    std::lock_guard lock(mutex_);
    for (auto& f : folders) pending_.push_back(std::move(f));
  }
  void done() {
    {
      std::lock_guard lock(mutex_);
      --busy_;
    }
    changed_.notify_all();
  }
  // A failure: the error of the folder first in path order wins, whatever
  // the order the threads met them in.
  void fail(const std::string& rel, SyncIoError error) {
    std::lock_guard lock(mutex_);
    if (!error_ || rel < error_rel_) {
      error_ = std::move(error);
      error_rel_ = rel;
    }
    stopped_ = true;
  }
  std::optional<SyncIoError> error() {
    std::lock_guard lock(mutex_);
    return error_;
  }
  // Counts files found; false once more than the folder may hold were.
  bool count_file() { return files_.fetch_add(1, std::memory_order_relaxed) < kMaxSyncFiles; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<fs::path, std::string>> pending_;
  std::size_t busy_ = 0;
  bool stopped_ = false;
  std::optional<SyncIoError> error_;
  std::string error_rel_;
  std::atomic<std::size_t> files_{0};
};

SyncIoError too_many_files() {
  return SyncIoError{std::make_error_code(std::errc::file_too_large),
                     fmt::format("more than {} files in the sync folder", kMaxSyncFiles)};
}

// Lists one folder: its files into `part`, its subfolders back to the queue.
void scan_one_folder(FolderQueue& queue, const fs::path& folder, const std::string& rel, const ScanOptions& options,
                     ScanPart& part) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    queue.fail(rel, SyncIoError{errno_error(), {}});
    return;
  }
  std::vector<std::pair<std::string, unsigned char>> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name, entry->d_type);
  const int listing_error = errno;
  if (listing_error != 0) {
    ::closedir(dir);
    queue.fail(rel, SyncIoError{std::error_code(listing_error, std::generic_category()), {}});
    return;
  }
  const int dir_fd = ::dirfd(dir);
  std::vector<std::pair<fs::path, std::string>> subfolders;
  for (const auto& [name, type] : names) {
    if (name == "." || name == "..") continue;
    // A name with no faithful text form cannot travel: it is left alone.
    if (!codec::is_valid_utf8(name)) continue;
    if (options.remove_leftovers) remove_if_leftover(folder, name);
    if (is_ignored_name(name) || !platform::is_safe_name(name)) continue;
    // Links are never followed; fifos, sockets and devices have no content to sync.
    if (type == DT_LNK || type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK) continue;
    std::string path = rel.empty() ? name : rel + "/" + name;
    if (type == DT_DIR) {
      subfolders.emplace_back(folder / name, std::move(path));
      continue;
    }
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      subfolders.emplace_back(folder / name, std::move(path));
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (!queue.count_file()) {
      queue.fail(std::string(), too_many_files());
      break;
    }
    SyncEntry entry;
    entry.size = static_cast<std::uint64_t>(st.st_size);
    entry.mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    part.files.emplace_back(std::move(path), std::move(entry));
  }
  ::closedir(dir);
  queue.add(std::move(subfolders));
}

// Every file below `root` with its size and time, in path order.
SyncIoResult<std::vector<std::pair<std::string, SyncEntry>>> walk_folder(const fs::path& root,
                                                                         const ScanOptions& options) {
  FolderQueue queue(root);
  std::vector<ScanPart> parts(kScanThreads);
  const auto work = [&](ScanPart& part) {
    while (auto next = queue.take()) {
      scan_one_folder(queue, next->first, next->second, options, part);
      queue.done();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(kScanThreads - 1);
  for (std::size_t t = 1; t < kScanThreads; ++t) threads.emplace_back(work, std::ref(parts[t]));
  work(parts[0]);
  for (auto& t : threads) t.join();
  if (auto failed = queue.error()) return *failed;
  std::vector<std::pair<std::string, SyncEntry>> files;
  for (auto& part : parts) {
    if (files.empty()) {
      files = std::move(part.files);
    } else {
      files.insert(files.end(), std::make_move_iterator(part.files.begin()), std::make_move_iterator(part.files.end()));
    }
  }
  std::sort(files.begin(), files.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  return files;
}

// The manifest of the walked files: a file whose size and time equal the
// previous manifest's keeps its hash, the others are read, in path order, so
// that the error of the first file that cannot be read is the one told.
SyncIoResult<Manifest> hash_walked(const fs::path& root, std::vector<std::pair<std::string, SyncEntry>> files,
                                   const Manifest& previous) {
  Manifest manifest;
  std::vector<ToHash> to_hash;
  auto known = previous.begin();
  for (auto& [path, entry] : files) {
    while (known != previous.end() && known->first < path) ++known;
    const bool unchanged = known != previous.end() && known->first == path && known->second.size == entry.size &&
                           known->second.mtime == entry.mtime;
    if (unchanged) entry.hash = known->second.hash;
    const auto at = manifest.emplace_hint(manifest.end(), std::move(path), std::move(entry));
    if (!unchanged) to_hash.push_back({root / fs::path(at->first), &at->second});
  }
  if (auto failed = hash_all(to_hash)) return *failed;
  return manifest;
}

}  // namespace

SyncIoResult<Manifest> scan_sync_folder(const fs::path& root, const Manifest& previous, ScanOptions options,
                                        std::source_location caller) {
  rt::forbid_on_network_thread("sync::scan_sync_folder", caller);
  auto walked = walk_folder(root, options);
  if (!walked) return walked.error();
  return hash_walked(root, std::move(*walked), previous);
}

SyncIoResult<Manifest> scan_sync_folder(const fs::path& root, const std::function<Manifest()>& read_previous,
                                        Manifest& previous, ScanOptions options, std::source_location caller) {
  rt::forbid_on_network_thread("sync::scan_sync_folder", caller);
  std::thread reading([&] { previous = read_previous(); });
  auto walked = walk_folder(root, options);
  reading.join();
  if (!walked) return walked.error();
  return hash_walked(root, std::move(*walked), previous);
}

}  // namespace vhb::sync
