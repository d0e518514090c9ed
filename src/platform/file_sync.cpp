/*
 * Writes whole buffers to descriptors and flushes files and folders with fsync. Both flushing
 * functions refuse the network thread, then run the installed hook, then touch the disk. The hook
 * sits in one process-wide slot guarded by a mutex.
 */
#include "platform/file_sync.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/last_error.hpp"
#include "rt/network_thread.hpp"

namespace vhb::platform {

namespace {

class WriteZeroCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "atomic_write"; }
  std::string message(int) const override { return "failed to write whole buffer"; }
};

struct HookSlot {
  // Durable writes run the hook on worker-pool threads while a test installs
  // or clears it on its own.
  std::mutex mutex;
  // Shared, so that a hook replaced while another thread runs it lives until that call returns.
  std::shared_ptr<const FileSyncHook> hook;
};

HookSlot& hook_slot() {
  static HookSlot slot;
  return slot;
}

void run_hook(const std::filesystem::path& target) {
  std::shared_ptr<const FileSyncHook> hook;
  {
    std::lock_guard lock(hook_slot().mutex);
    hook = hook_slot().hook;
  }
  // Called after the mutex is released: a sleeping hook then holds up neither other writers nor
  // set_file_sync_hook.
  if (hook && *hook) (*hook)(target);
}

}  // namespace

std::error_code write_zero_error() {
  // An error_code keeps only a pointer to its category, so the category must be static. The value
  // 1 makes the code test as an error, which 0 would not.
  static const WriteZeroCategory category;
  return {1, category};
}

std::error_code write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return write_zero_error();
    // After a short write of 4 out of 10 bytes, the next round offers the remaining 6.
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code write_all(int fd, std::string_view text) {
  return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::error_code sync_file(int fd, const std::filesystem::path& target, std::source_location caller) {
  rt::forbid_on_network_thread("platform::sync_file", caller);
  run_hook(target);
  if (::fsync(fd) != 0) return last_error();
  return {};
}

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
  // sync_file_range takes a length of 0 as "to the end of the file", not as nothing.
  if (length == 0) return;
  (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

void sync_directory(const std::filesystem::path& dir, std::source_location caller) {
  rt::forbid_on_network_thread("platform::sync_directory", caller);
  run_hook(dir);
  // The parent path of a bare file name is empty, which means the current folder.
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

void set_file_sync_hook(FileSyncHook hook) {
  auto shared = hook ? std::make_shared<const FileSyncHook>(std::move(hook)) : nullptr;
  std::lock_guard lock(hook_slot().mutex);
  hook_slot().hook = std::move(shared);
}

}  // namespace vhb::platform
