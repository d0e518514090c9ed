#pragma once
// An advisory lock between processes on one file of the data directory:
// flock(2) on a lock file beside it. Two processes on one data directory (the
// agent and a command-line tool, say) then read, change and save a store one
// after the other instead of losing each other's updates. The lock goes with
// its descriptor, so a process that dies releases it.
//
// Acquiring waits for the other holders: call it on a worker thread (the
// network thread's test builds refuse both forms; even the one that does not
// wait opens and creates the lock file).
#include <boost/system/result.hpp>

#include <filesystem>
#include <optional>
#include <source_location>
#include <system_error>

namespace vhb::platform {

class FileLock {
 public:
  enum class Mode : std::uint8_t { shared, exclusive };

  // Opens `lock_file` (created owner-only when missing) and waits until it
  // holds the lock in `mode`.
  static boost::system::result<FileLock, std::error_code> acquire(
      const std::filesystem::path& lock_file, Mode mode, std::source_location caller = std::source_location::current());
  // The same without waiting: none when another descriptor holds a lock that
  // excludes `mode` (a first-instance check: the holder lives as long as its lock).
  static boost::system::result<std::optional<FileLock>, std::error_code> try_acquire(
      const std::filesystem::path& lock_file, Mode mode, std::source_location caller = std::source_location::current());

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  // The descriptor holding the lock, -1 when another holder blocks a lock that does not wait.
  static boost::system::result<int, std::error_code> lock_fd(const std::filesystem::path& lock_file, int operation);
  int fd_ = -1;
};

}  // namespace vhb::platform
