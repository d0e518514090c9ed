#include "share_link/links.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace vhb::share_link {
namespace {

// The path with links and "." / ".." resolved, as far as the system can; as written otherwise.
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code ec;
  auto real = std::filesystem::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : real;
}

// Whether the file, wherever a link or ".." leads, lies in one of `dirs`.
bool inside_any(const std::filesystem::path& file, const std::vector<std::filesystem::path>& dirs) {
  const auto real = resolved(file);
  for (const auto& dir : dirs) {
    if (dir.empty()) continue;
    const auto folder = resolved(dir);
    auto [in_folder, in_file] = std::mismatch(folder.begin(), folder.end(), real.begin(), real.end());
    // A trailing separator leaves an empty last component.
    if (in_folder == folder.end() || (std::next(in_folder) == folder.end() && in_folder->empty())) return true;
  }
  return false;
}

// Whether a file of `dirs` is the very file `st` describes (the same device
// and inode): another name for it that a hard link made, wherever that name
// lies. Only a file with more than one name can be one; the folders are
// walked only then.
bool same_file_inside_any(const struct stat& st, const std::vector<std::filesystem::path>& dirs) {
  if (st.st_nlink <= 1) return false;
  for (const auto& dir : dirs) {
    if (dir.empty()) continue;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(dir, std::filesystem::directory_options::skip_permission_denied,
                                                     ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      struct stat other {};
      if (::lstat(it->path().c_str(), &other) != 0 || !S_ISREG(other.st_mode)) continue;
      if (other.st_dev == st.st_dev && other.st_ino == st.st_ino) return true;
    }
  }
  return false;
}

}  // namespace

std::chrono::seconds clamp_share_lifetime(std::chrono::seconds lifetime) {
  return std::clamp(lifetime, kShareMinLifetime, kShareMaxLifetime);
}

SharedFileStat stat_shared_file(const std::filesystem::path& path, const std::vector<std::filesystem::path>& own) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {std::error_code(errno, std::generic_category()), false, 0, false};
  const bool own_file = inside_any(path, own) || (S_ISREG(st.st_mode) && same_file_inside_any(st, own));
  return {{}, S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size), own_file};
}

}  // namespace vhb::share_link
