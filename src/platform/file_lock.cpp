#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/last_error.hpp"
#include "platform/private_dir.hpp"

namespace vhb::platform {

boost::system::result<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& lock_file, Mode mode) {
  if (auto ec = create_private_directories(lock_file.parent_path())) return ec;
  const int fd = open_private_file(lock_file, O_RDWR | O_CREAT);
  if (fd < 0) return last_error();
  const int operation = mode == Mode::exclusive ? LOCK_EX : LOCK_SH;
  while (::flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    const auto ec = last_error();
    ::close(fd);
    return ec;
  }
  return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace vhb::platform
