#include "updater/package_install.hpp"

#include "updater/update_result.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace vhb::updater {

namespace {

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Closes on every path out.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

boost::system::result<std::filesystem::path, std::string> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return failure(ec.message());
  return UpdateResult<std::filesystem::path>(boost::system::in_place_value, std::move(path));
}

boost::system::result<void, std::string> replace_executable(const std::filesystem::path& executable,
                                                            std::span<const std::uint8_t> package) {
  const std::filesystem::path folder = executable.parent_path();
  std::random_device random;
  const std::filesystem::path temp =
      folder / fmt::format(".{}.update-{:08x}{:08x}", executable.filename().string(), random(), random());
  Descriptor file;
  file.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (file.fd < 0) return failure(system_text(errno));
  auto fail = [&](int error) -> boost::system::result<void, std::string> {
    ::unlink(temp.c_str());
    return failure(system_text(error));
  };
  // The umask may have taken bits off the mode asked for.
  if (::fchmod(file.fd, 0755) != 0) return fail(errno);
  std::size_t written = 0;
  while (written < package.size()) {
    ssize_t n = ::write(file.fd, package.data() + written, package.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(file.fd) != 0) return fail(errno);
  if (::close(file.fd) != 0) {
    file.fd = -1;
    return fail(errno);
  }
  file.fd = -1;
  if (::rename(temp.c_str(), executable.c_str()) != 0) return fail(errno);
  Descriptor dir;
  dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd >= 0) ::fsync(dir.fd);
  return {};
}

std::string exec_program(const std::filesystem::path& program) {
  const std::string path = program.string();
  std::string error;
  // The new program gets the standard streams and nothing else of this
  // one: libraries of the window keep descriptors open without
  // close-on-exec (sockets of its web views, files they poll), and they
  // would live on in the program started by an update. The exec runs on a
  // thread of its own with its own copy of the descriptor table, every
  // descriptor in it marked: one another thread opens meanwhile, even
  // while the exec is under way, goes to the shared table and not into
  // the new program. Marked rather than closed, and on a thread that ends
  // with its copy, so that a failed exec leaves this process as it was; a
  // kernel before 5.11 has no close_range and leaves them as they are.
  std::thread([&path, &error] {
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_UNSHARE | CLOSE_RANGE_CLOEXEC) != 0)
      (void)::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(path.c_str(), argv);
    error = system_text(errno);
  }).join();
  return error;
}

}  // namespace vhb::updater
