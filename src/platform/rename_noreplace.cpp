#include "platform/rename_noreplace.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/last_error.hpp"

namespace vhb::platform {

namespace {

// The errors by which a kernel or file system says it has no no-replace rename.
bool flag_refused(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

}  // namespace

std::error_code rename_noreplace_by_link(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  if (::unlink(from.c_str()) != 0) {
    // Both names now reach the file; take the new one back so that the
    // caller sees a failed move and not a file under two names.
    const auto error = last_error();
    ::unlink(to.c_str());
    return error;
  }
  return {};
}

std::error_code rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (!flag_refused(errno)) return last_error();
  return rename_noreplace_by_link(from, to);
}

}  // namespace vhb::platform
