#include "transfer/finalize.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>
#include <span>

#include "log/log.hpp"
#include "platform/file_sync.hpp"
#include "platform/last_error.hpp"
#include "platform/rename_noreplace.hpp"
#include "platform/unique_fd.hpp"
#include "transfer/destination.hpp"

namespace vhb::transfer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSafetyLogTarget = "vhb_transfer::safety";

class NameErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "vhb.transfer.names"; }
  std::string message(int) const override { return "no free file name"; }
  std::error_condition default_error_condition(int) const noexcept override {
    return std::make_error_condition(std::errc::file_exists);
  }
};

using Fd = platform::UniqueFd;

constexpr std::string_view kZoneAttribute = "user.DosStream.Zone.Identifier:$DATA";

// The zone mark travels with a file moved within one file system; a copy
// takes it along by hand.
void copy_zone_mark(int from, int to) {
  std::array<char, 256> value{};
  const ssize_t n = ::fgetxattr(from, kZoneAttribute.data(), value.data(), value.size());
  if (n > 0) ::fsetxattr(to, kZoneAttribute.data(), value.data(), static_cast<std::size_t>(n), 0);
}

// Copies `source` into a new file beside `destination` (never an existing
// one), synced, and returns its name.
boost::system::result<fs::path, std::error_code> synced_copy_beside(const fs::path& source,
                                                                    const fs::path& destination) {
  const Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return platform::last_error();
  for (int attempt = 0;; ++attempt) {
    fs::path temp = destination;
    temp += ".vhb-move-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    const Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (out.get() < 0) {
      if (errno == EEXIST && attempt < kMaxMoveAttempts) continue;
      return platform::last_error();
    }
    std::array<std::uint8_t, 64 * 1024> buffer{};
    std::error_code error;
    for (;;) {
      const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = platform::last_error();
        break;
      }
      if (n == 0) break;
      error = platform::write_all(out.get(), std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
      if (error) break;
    }
    if (!error) {
      copy_zone_mark(in.get(), out.get());
      error = platform::sync_file(out.get(), destination);
    }
    if (error) {
      ::unlink(temp.c_str());
      return error;
    }
    return temp;
  }
}

// One move attempt, without flushing the folder.
std::error_code move_once(const fs::path& source, const fs::path& destination) {
  const std::error_code error = platform::rename_noreplace(source, destination);
  if (error != std::errc::cross_device_link) return error;
  auto copy = synced_copy_beside(source, destination);
  if (!copy) return copy.error();
  if (const auto moved = platform::rename_noreplace(*copy, destination)) {
    ::unlink(copy->c_str());
    return moved;
  }
  ::unlink(source.c_str());
  return {};
}

boost::system::result<fs::path, std::error_code> move_to_free_name(const fs::path& source, fs::path destination) {
  for (int attempt = 0; attempt < kMaxMoveAttempts; ++attempt) {
    const std::error_code error = move_once(source, destination);
    if (!error) return destination;
    if (error != std::errc::file_exists) return error;
    destination = free_destination_path(destination);
  }
  return no_free_file_name_error();
}

std::error_code write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return platform::last_error();
  return platform::write_all(fd.get(), bytes);
}

}  // namespace

std::error_code no_free_file_name_error() {
  static const NameErrorCategory category;
  return {1, category};
}

boost::system::result<fs::path, std::error_code> rename_without_replace(const fs::path& source,
                                                                        const fs::path& destination) {
  auto placed = move_to_free_name(source, destination);
  if (placed) platform::sync_directory(placed->parent_path());
  return placed;
}

ZoneMark zone_mark_for(const fs::path& file) {
  return ZoneMark{file.string() + ":Zone.Identifier", kZoneAttribute, "[ZoneTransfer]\r\nZoneId=3\r\n"};
}

void write_mark_of_the_web(const fs::path& file) {
  const ZoneMark mark = zone_mark_for(file);
  if (::setxattr(file.c_str(), mark.attribute.data(), mark.content.data(), mark.content.size(), 0) == 0) return;
  const std::error_code error = platform::last_error();
  VHB_LOG_DEBUG(kSafetyLogTarget, "could not write Mark-of-the-Web", log::field("error", error.message()),
                log::field("path", file.string()));
}

FinalizedSmallFiles finalize_small_files(const std::vector<SmallFileItem>& items) {
  FinalizedSmallFiles result;
  std::set<fs::path> folders;
  for (const auto& item : items) {
    if (auto error = write_bytes(item.part_path, item.bytes)) {
      result.error = error;
      break;
    }
    write_mark_of_the_web(item.part_path);
    auto placed = move_to_free_name(item.part_path, item.destination);
    if (!placed) {
      result.error = placed.error();
      break;
    }
    folders.insert(placed->parent_path());
    result.placed.emplace_back(item.file_index, std::move(*placed));
  }
  for (const auto& folder : folders) platform::sync_directory(folder);
  return result;
}

}  // namespace vhb::transfer
