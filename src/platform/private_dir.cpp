/*
 * Creates and checks directories and files that only their owner may use. prepare_data_dir first
 * has create_private_directories fill in missing levels, then checks the owner and tightens the
 * mode. The mode helpers let other writers follow the folder they write into: is_private_folder
 * decides, and the rest derive their modes from it. Failures come back as error codes, or through
 * errno from open_private_file.
 */
#include "platform/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "log/log.hpp"
#include "platform/last_error.hpp"

namespace vhb::platform {

namespace {

constexpr std::string_view kLogTarget = "vhb_identity::data_dir";

class ForeignDataDirCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "data_dir"; }
  std::string message(int) const override { return "the data directory belongs to another user; refusing to use it"; }
};

}  // namespace

std::error_code create_private_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st;
  // stat follows links, so an existing link to a directory is accepted here.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::make_error_code(std::errc::not_a_directory);
  }
  if (errno != ENOENT) return last_error();
  // Parents come first, since mkdir makes one level only. The comparison ends the recursion at the
  // root, which is its own parent.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto ec = create_private_directories(dir.parent_path())) return ec;
  }
  // mkdir never follows a link at its last component: a link planted there
  // makes it fail with EEXIST, and the lstat below refuses it.
  if (::mkdir(dir.c_str(), kPrivateDirMode) == 0) {
    // The umask may have taken owner bits; set the mode exactly.
    if (::chmod(dir.c_str(), kPrivateDirMode) != 0) return last_error();
    return {};
  }
  // EEXIST means something appeared at this name after the stat above, perhaps a directory made by
  // another process, which is accepted.
  if (errno != EEXIST) return last_error();
  if (::lstat(dir.c_str(), &st) != 0) return last_error();
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

bool is_private_folder(const std::filesystem::path& folder) {
  struct stat st;
  // A bare file name has an empty parent path, which stands for the current directory.
  const auto& at = folder.empty() ? std::filesystem::path(".") : folder;
  // 0750 & 077 leaves 050, so it is not private; 0700 leaves 0. A folder that cannot be examined
  // counts as not private.
  return ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) == 0;
}

unsigned file_mode_in(const std::filesystem::path& folder, unsigned usual) {
  return is_private_folder(folder) ? kPrivateFileMode : usual;
}

unsigned folder_mode_in(const std::filesystem::path& parent) {
  return is_private_folder(parent) ? kPrivateDirMode : 0777;
}

std::error_code create_directories_like_parent(const std::filesystem::path& dir) {
  std::filesystem::path existing = dir;
  std::error_code ec;
  // Climbs to the nearest level that exists, whose permissions decide how the missing ones are
  // made.
  while (!existing.empty() && !std::filesystem::exists(existing, ec)) {
    if (!existing.has_parent_path() || existing.parent_path() == existing) break;
    existing = existing.parent_path();
  }
  if (is_private_folder(existing)) return create_private_directories(dir);
  std::filesystem::create_directories(dir, ec);
  return ec;
}

std::error_code foreign_data_dir_error() {
  // An error_code keeps only a pointer to its category and compares it by address, so there must
  // be one object that outlives them.
  static const ForeignDataDirCategory category;
  return {1, category};
}

std::error_code prepare_data_dir(const std::filesystem::path& dir) {
  if (auto ec = create_private_directories(dir)) return ec;
  // Existing levels were left as they were, so owner and mode are still unknown here.
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return last_error();
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  // Ownership is settled before the chmod below, so another user's directory is refused, never
  // altered.
  if (st.st_uid != ::geteuid()) {
    VHB_LOG_WARN(kLogTarget, "data directory belongs to another user; refusing to use it",
                 log::field("path", dir.string()), log::field("owner_uid", st.st_uid));
    return foreign_data_dir_error();
  }
  if ((st.st_mode & 077) != 0) {
    if (::chmod(dir.c_str(), kPrivateDirMode) != 0) return last_error();
    VHB_LOG_WARN(kLogTarget, "data directory was open to other users; restricted to its owner",
                 log::field("path", dir.string()), log::field("old_mode", fmt::format("{:04o}", st.st_mode & 07777)));
  }
  return {};
}

int open_private_file(const std::filesystem::path& path, int flags) {
  int fd;
  do {
    // O_NOFOLLOW covers only the last component. The mode given here applies only to a file being
    // created, and the umask may reduce it.
    fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  // An existing file at 0644 is brought to 0600 here. Working on the descriptor rather than the
  // path means the file checked is the file opened.
  if (::fstat(fd, &st) != 0 || ((st.st_mode & 07777) != kPrivateFileMode && ::fchmod(fd, kPrivateFileMode) != 0)) {
    // close may overwrite errno, which the caller reads after the -1.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace vhb::platform
