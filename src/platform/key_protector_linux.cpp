/*
 * Keeps the document in one file and lets the file's owner and mode decide whether it may be read.
 * load opens first and then checks the open descriptor, so the checks and the reading concern the
 * same file. store creates the folder before it replaces the file through atomic_write.
 */
#include "platform/key_protector_linux.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/atomic_write.hpp"
#include "platform/private_dir.hpp"
#include "platform/last_error.hpp"
#include "platform/unique_fd.hpp"

namespace vhb::platform {

std::shared_ptr<LinuxKeyProtector> LinuxKeyProtector::in_data_dir(const std::filesystem::path& data_dir) {
  return std::make_shared<LinuxKeyProtector>(data_dir / kIdentityFileName);
}

boost::system::result<std::optional<crypto::SecretBytes>, KeyProtectorError> LinuxKeyProtector::load() {
  int fd;
  do {
    fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Only ENOENT means nothing is stored; a refused permission, say, must not look like a first
    // start.
    if (errno == ENOENT) return std::optional<crypto::SecretBytes>{};
    return KeyProtectorError::io(last_error());
  }
  const UniqueFd closer(fd);

  struct stat st;
  if (::fstat(fd, &st) != 0) return KeyProtectorError::io(last_error());
  // Opening a folder for reading succeeds, so anything but a regular file is turned away here.
  if (!S_ISREG(st.st_mode)) return KeyProtectorError::io(std::make_error_code(std::errc::invalid_argument));
  if (st.st_uid != ::geteuid()) return KeyProtectorError::secure_storage(path_.string() + " belongs to another user");
  // The mask covers all group and other bits: 0640 leaves 040 and is refused, while 0600 and 0400
  // leave 0.
  if ((st.st_mode & 077) != 0) {
    return KeyProtectorError::secure_storage(
        fmt::format("{} may be accessed by other users (mode {:04o}); only its owner may (mode 0600)", path_.string(),
                    st.st_mode & 07777));
  }

  crypto::SecretBytes document;
  // Room for the size fstat reported, plus one byte, is set aside before the first append.
  document.reserve(static_cast<std::size_t>(st.st_size) + 1);
  std::uint8_t chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      crypto::secure_zero(chunk, sizeof chunk);
      return KeyProtectorError::io(last_error());
    }
    if (n == 0) break;
    document.append(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(n)));
  }
  // The stack buffer has held key bytes, so it is wiped here as well as on the read error above.
  crypto::secure_zero(chunk, sizeof chunk);
  return std::optional<crypto::SecretBytes>(std::move(document));
}

boost::system::result<void, KeyProtectorError> LinuxKeyProtector::store(std::span<const std::uint8_t> document) {
  if (auto ec = create_private_directories(path_.parent_path())) return KeyProtectorError::io(ec);
  auto written = atomic_write(path_, document);
  if (!written) return KeyProtectorError::io(written.error());
  return {};
}

std::string LinuxKeyProtector::describe() const {
  return "file:" + path_.string() + " (file mode 0600, current user only)";
}

}  // namespace vhb::platform
