/*
 * Replaces a file by writing a temporary one beside it and renaming that over the target, and
 * clears away temporaries that were never renamed. The write path makes the folders, picks a name,
 * opens it exclusively, then writes, flushes, closes and renames, and any failing step leads to
 * one shared cleanup. The name's format is built in atomic_write_temp_path and recognised in
 * is_temp_name_of, so the two must change together.
 */
#include "platform/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <string_view>

#include "crypto/random.hpp"
#include "platform/file_sync.hpp"
#include "platform/private_dir.hpp"
#include "platform/last_error.hpp"
#include "rt/network_thread.hpp"

namespace vhb::platform {

namespace {

// Opens the temporary file as a new file: fails if anything, a link included, has the name.
int create_new(const std::filesystem::path& p, bool owner_only) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL;
  if (owner_only) return open_private_file(p, kFlags);
  int fd;
  const unsigned mode = file_mode_in(p.parent_path());
  do {
    fd = ::open(p.c_str(), kFlags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Whether `name` is "<stem>.tmp-<pid>-<16 hex digits>", a temporary name of the target with that stem.
bool is_temp_name_of(std::string_view name, std::string_view stem) {
  const std::string_view marker = ".tmp-";
  // The starts_with test must come first: substr throws when its position lies past the end of a
  // shorter name.
  if (!name.starts_with(stem) || name.substr(stem.size()).substr(0, marker.size()) != marker) return false;
  std::string_view rest = name.substr(stem.size() + marker.size());
  const auto dash = rest.find('-');
  // An empty pid has to be refused here, because all_of is true for an empty range.
  if (dash == 0 || dash == std::string_view::npos) return false;
  const std::string_view pid = rest.substr(0, dash);
  const std::string_view nonce = rest.substr(dash + 1);
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto is_hex = [&](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); };
  return std::all_of(pid.begin(), pid.end(), is_digit) && nonce.size() == 16 &&
         std::all_of(nonce.begin(), nonce.end(), is_hex);
}

}  // namespace

std::size_t remove_atomic_write_leftovers(const std::filesystem::path& target, std::source_location caller) {
  rt::forbid_on_network_thread("platform::remove_atomic_write_leftovers", caller);
  const std::string stem = target.stem().string();
  const std::filesystem::path dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::size_t removed = 0;
  std::error_code ec;
  // A folder that cannot be opened sets ec, so the loop is skipped and the result is 0.
  std::filesystem::directory_iterator it(dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_temp_name_of(name, stem)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

std::filesystem::path atomic_write_temp_path(const std::filesystem::path& target, std::uint64_t nonce) {
  std::filesystem::path temp = target;
  // For "settings.json", pid 812 and nonce 255 this gives "settings.tmp-812-00000000000000ff". The
  // padding and lowercase are what is_temp_name_of expects.
  temp.replace_extension(fmt::format(".tmp-{}-{:016x}", ::getpid(), nonce));
  return temp;
}

boost::system::result<void, std::error_code> atomic_write(const std::filesystem::path& target,
                                                          std::span<const std::uint8_t> contents,
                                                          AtomicWriteOptions options, std::source_location caller) {
  rt::forbid_on_network_thread("platform::atomic_write", caller);
  const std::filesystem::path parent = target.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    ec = options.owner_only ? create_private_directories(parent) : create_directories_like_parent(parent);
    if (ec) return ec;
  }

  const std::filesystem::path temp =
      atomic_write_temp_path(target, options.nonce ? *options.nonce : crypto::random_u64());
  // The error arrives by value, read before close and unlink can overwrite errno. An fd of -1
  // means that none is open.
  auto fail = [&](std::error_code ec, int fd) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return ec;
  };

  const int fd = create_new(temp, options.owner_only);
  if (fd < 0) return fail(last_error(), -1);
  if (auto ec = write_all(fd, contents)) return fail(ec, fd);
  // The data must be on disk before the rename; otherwise a crash could leave the target's name on
  // a file whose content never arrived.
  if (auto ec = sync_file(fd, target)) return fail(ec, fd);
  // Passes -1 even though close failed: Linux releases the descriptor anyway, and closing it again
  // could hit one reused by another thread.
  if (::close(fd) != 0) return fail(last_error(), -1);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(last_error(), -1);
  sync_directory(parent);
  return {};
}

}  // namespace vhb::platform
