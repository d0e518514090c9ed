/*
 * Thin wrappers over socket(2) and fcntl(2) that set and query the close-on-exec flag.
 */
#include "platform/close_on_exec.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include "platform/last_error.hpp"

namespace vhb::platform {

int open_close_on_exec_socket(int domain, int type, int protocol) {
  return ::socket(domain, type | SOCK_CLOEXEC, protocol);
}

std::error_code set_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  // Adds to the flags just read, since F_SETFD replaces the whole set; either call failing reports
  // errno.
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return last_error();
  return {};
}

bool is_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

}  // namespace vhb::platform
