#include "platform/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "crypto/random.hpp"
#include "platform/private_dir.hpp"
#include "platform/last_error.hpp"

namespace vhb::platform {

namespace {

class WriteZeroCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "atomic_write"; }
  std::string message(int) const override { return "failed to write whole buffer"; }
};

// Opens the temporary file as a new file: fails if anything, a link included, has the name.
int create_new(const std::filesystem::path& p, bool owner_only) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL;
  if (owner_only) return open_private_file(p, kFlags);
  int fd;
  do {
    fd = ::open(p.c_str(), kFlags | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::error_code write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return write_zero_error();
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Makes the rename itself durable. Some file systems cannot sync a
// directory; the new content is in place by then, so that is not a failure.
void sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::error_code write_zero_error() {
  static const WriteZeroCategory category;
  return {1, category};
}

std::filesystem::path atomic_write_temp_path(const std::filesystem::path& target, std::uint64_t nonce) {
  std::filesystem::path temp = target;
  temp.replace_extension(fmt::format(".tmp-{}-{:016x}", ::getpid(), nonce));
  return temp;
}

boost::system::result<void, std::error_code> atomic_write(const std::filesystem::path& target,
                                                          std::span<const std::uint8_t> contents,
                                                          AtomicWriteOptions options) {
  const std::filesystem::path parent = target.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    if (options.owner_only) {
      ec = create_private_directories(parent);
    } else {
      std::filesystem::create_directories(parent, ec);
    }
    if (ec) return ec;
  }

  const std::filesystem::path temp = atomic_write_temp_path(target, options.nonce ? *options.nonce : crypto::random_u64());
  auto fail = [&](std::error_code ec, int fd) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return ec;
  };

  const int fd = create_new(temp, options.owner_only);
  if (fd < 0) return fail(last_error(), -1);
  if (auto ec = write_all(fd, contents)) return fail(ec, fd);
  if (::fsync(fd) != 0) return fail(last_error(), fd);
  if (::close(fd) != 0) return fail(last_error(), -1);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(last_error(), -1);
  sync_directory(parent);
  return {};
}

}  // namespace vhb::platform
