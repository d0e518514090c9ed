/*
 * Reads and writes whole files through raw descriptors, reporting the system's error code. Both
 * directions retry calls interrupted by a signal and close the descriptor on every path.
 */
#include "platform/file_contents.hpp"

#include "platform/private_dir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vhb::platform {

boost::system::result<void, std::error_code> write_file_contents(const std::filesystem::path& path,
                                                                 std::string_view text) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, file_mode_in(path.parent_path(), 0644));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::error_code(errno, std::system_category());
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Keep errno before closing, as close may overwrite it.
      const std::error_code ec(errno, std::system_category());
      ::close(fd);
      return ec;
    }
    // A write may take only part of the data: after 5 of 12 bytes the loop goes on with the other
    // 7.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // Linux releases the descriptor even when close is interrupted, so a retry could close one that
  // another thread has just opened.
  if (::close(fd) != 0 && errno != EINTR) return std::error_code(errno, std::system_category());
  return {};
}

boost::system::result<std::string, std::error_code> read_file_contents(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::error_code(errno, std::system_category());
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code e(errno, std::system_category());
      ::close(fd);
      return e;
    }
    // Zero bytes mean the end of the file; an empty file thus gives an empty string, not an error.
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

bool is_not_found(const std::error_code& error) { return error == std::errc::no_such_file_or_directory; }

}  // namespace vhb::platform
