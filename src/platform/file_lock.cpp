/*
 * Takes flock locks by opening a lock file and keeping its descriptor in a move-only object. Both
 * ways of acquiring go through lock_fd, which returns a descriptor, a system error, or -1 for a
 * lock held elsewhere. Ownership of the descriptor passes to the FileLock, whose end closes it.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/last_error.hpp"
#include "platform/private_dir.hpp"
#include "rt/network_thread.hpp"

namespace vhb::platform {

boost::system::result<int, std::error_code> FileLock::lock_fd(const std::filesystem::path& lock_file, int operation) {
  if (auto ec = create_private_directories(lock_file.parent_path())) return ec;
  const int fd = open_private_file(lock_file, O_RDWR | O_CREAT);
  if (fd < 0) return last_error();
  // A signal can interrupt the wait, so EINTR asks again on the same descriptor.
  while (::flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    // Both values are taken from errno before close, which may overwrite it.
    const bool held = errno == EWOULDBLOCK && (operation & LOCK_NB) != 0;
    const auto ec = last_error();
    ::close(fd);
    if (held) return -1;
    return ec;
  }
  return fd;
}

boost::system::result<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& lock_file, Mode mode,
                                                                   std::source_location caller) {
  rt::forbid_on_network_thread("platform::FileLock::acquire", caller);
  auto fd = lock_fd(lock_file, mode == Mode::exclusive ? LOCK_EX : LOCK_SH);
  if (!fd) return fd.error();
  // Without LOCK_NB lock_fd cannot return -1, so the descriptor is valid here.
  return FileLock(*fd);
}

boost::system::result<std::optional<FileLock>, std::error_code> FileLock::try_acquire(
    const std::filesystem::path& lock_file, Mode mode, std::source_location caller) {
  rt::forbid_on_network_thread("platform::FileLock::try_acquire", caller);
  auto fd = lock_fd(lock_file, (mode == Mode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  if (!fd) return fd.error();
  if (*fd < 0) return std::optional<FileLock>();
  return std::optional<FileLock>(FileLock(*fd));
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // Leaving -1 behind keeps the moved-from object from closing the descriptor a second time.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace vhb::platform
