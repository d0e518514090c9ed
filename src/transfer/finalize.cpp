/*
 * Gives received files their final names by renames that refuse to replace anything. A large file
 * is marked and moved by path in separate calls, while a run of small files is written, marked and
 * moved through folder descriptors kept open between items. Both end in the same retry loop when a
 * name is taken, and that loop falls back to a synced copy when source and destination are on
 * different file systems. Flushing the destination folder is left to the two outer functions, so a
 * run can do it once per folder.
 */
#include "transfer/finalize.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <set>
#include <span>

#include "log/log.hpp"
#include "platform/file_sync.hpp"
#include "platform/last_error.hpp"
#include "platform/private_dir.hpp"
#include "platform/rename_noreplace.hpp"
#include "platform/unique_fd.hpp"
#include "transfer/destination.hpp"

namespace vhb::transfer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSafetyLogTarget = "vhb_transfer::safety";

// A category of its own gives the error its own message, while the default condition lets callers
// still compare it with std::errc::file_exists.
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
  // The mark written by this code is 26 bytes, so it fits the buffer. A source without a mark
  // gives a negative count and nothing is copied; a failure to set it does not fail the move.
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
    // For "a.txt" and process 4321 the first try is "a.txt.vhb-move-4321-0", then "-1" and so on.
    // Being in the destination's folder, the copy can take its final name by a plain rename.
    temp += ".vhb-move-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    const Fd out(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, platform::file_mode_in(temp.parent_path())));
    if (out.get() < 0) {
      // Only a taken temporary name is worth another try. Nothing has been read from the source
      // yet, so the next attempt still copies from its start.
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
      // The copy must be on disk before its name is returned, because the caller removes the
      // source afterwards.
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
  // Success leaves here too, as an empty error code is not cross_device_link; only a move between
  // file systems goes on to copy.
  if (error != std::errc::cross_device_link) return error;
  auto copy = synced_copy_beside(source, destination);
  if (!copy) return copy.error();
  // The destination may have been taken during the copy. The copy is then removed and the source
  // kept, so the caller can try again under another name.
  if (const auto moved = platform::rename_noreplace(*copy, destination)) {
    ::unlink(copy->c_str());
    return moved;
  }
  ::unlink(source.c_str());
  return {};
}

// Finding a free name is only a look at the folder, and something else can take that name before
// the move. The rename therefore decides: if "x" is taken, the loop asks for the next free name,
// such as "x (1)", and tries again. Errors other than a taken name end the loop at once, since
// another name would not help.
boost::system::result<fs::path, std::error_code> move_to_free_name(const fs::path& source, fs::path destination) {
  for (int attempt = 0; attempt < kMaxMoveAttempts; ++attempt) {
    const std::error_code error = move_once(source, destination);
    if (!error) return destination;
    if (error != std::errc::file_exists) return error;
    destination = free_destination_path(destination);
  }
  return no_free_file_name_error();
}

void log_unmarked(const fs::path& file) {
  // Read first, before another call can overwrite the error of the failed attribute call.
  const std::error_code error = platform::last_error();
  VHB_LOG_DEBUG(kSafetyLogTarget, "could not write Mark-of-the-Web", log::field("error", error.message()),
                log::field("path", file.string()));
}

// A folder opened once for a run of small files, so that each file's open
// and move look up only its own name; -1 (whole paths then) when it cannot
// be opened.
class FolderHandle {
 public:
  // The descriptor stays owned by this object and is good until a call with another folder
  // replaces it. A failed open is remembered as well, so it is not repeated for each file of the
  // same folder. An empty folder, from a bare file name, means the current directory.
  int at(const fs::path& folder) {
    if (!fd_ || folder != path_) {
      path_ = folder;
      fd_.emplace(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      mode_ = platform::file_mode_in(folder);
    }
    return fd_->get();
  }
  // The mode for a new file in the folder last opened.
  unsigned file_mode() const { return mode_; }

 private:
  fs::path path_;
  std::optional<Fd> fd_;
  unsigned mode_ = 0666;
};

// Writes the bytes and the zone mark into a new part file.
std::error_code write_marked(FolderHandle& parts, const fs::path& path, std::span<const std::uint8_t> bytes) {
  const int folder = parts.at(path.parent_path());
  // Has to follow the call to at, which sets the mode for this folder.
  const unsigned mode = parts.file_mode();
  // Truncating lets a part file left by an earlier attempt be written again from the start.
  const Fd fd(folder >= 0 ? ::openat(folder, path.filename().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode)
                          : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return platform::last_error();
  if (auto error = platform::write_all(fd.get(), bytes)) return error;
  const ZoneMark mark = zone_mark_for(path);
  if (::fsetxattr(fd.get(), mark.attribute.data(), mark.content.data(), mark.content.size(), 0) != 0)
    log_unmarked(path);
  return {};
}

// The move of a small file, first tried by name within the two open
// folders; anything but success goes the whole way of move_to_free_name.
boost::system::result<fs::path, std::error_code> place_small_file(FolderHandle& parts, FolderHandle& folders,
                                                                  const SmallFileItem& item) {
  const int from = parts.at(item.part_path.parent_path());
  const int to = folders.at(item.destination.parent_path());
  if (from >= 0 && to >= 0 &&
      ::renameat2(from, item.part_path.filename().c_str(), to, item.destination.filename().c_str(), RENAME_NOREPLACE) ==
          0)
    return item.destination;
  // Covers a taken name, folders on different file systems and a folder that could not be opened;
  // the failed rename left the part file where it was.
  return move_to_free_name(item.part_path, item.destination);
}

}  // namespace

std::error_code no_free_file_name_error() {
  static const NameErrorCategory category;
  // The value must not be 0, which would read as success.
  return {1, category};
}

boost::system::result<fs::path, std::error_code> rename_without_replace(const fs::path& source,
                                                                        const fs::path& destination) {
  auto placed = move_to_free_name(source, destination);
  // Uses the folder of the path returned, and only after a successful move; the rename itself is
  // not durable until its folder is flushed.
  if (placed) platform::sync_directory(placed->parent_path());
  return placed;
}

ZoneMark zone_mark_for(const fs::path& file) {
  // The attribute and content are views of string literals, so they outlive the returned struct;
  // only the stream name is built for each file.
  return ZoneMark{file.string() + ":Zone.Identifier", kZoneAttribute, "[ZoneTransfer]\r\nZoneId=3\r\n"};
}

void write_mark_of_the_web(const fs::path& file) {
  const ZoneMark mark = zone_mark_for(file);
  if (::setxattr(file.c_str(), mark.attribute.data(), mark.content.data(), mark.content.size(), 0) == 0) return;
  log_unmarked(file);
}

FinalizedSmallFiles finalize_small_files(const std::vector<SmallFileItem>& items) {
  FinalizedSmallFiles result;
  std::set<fs::path> folders;
  // Separate handles for the two sides: with a single one, each item would switch folders twice
  // and reopen both.
  FolderHandle part_folder;
  FolderHandle destination_folder;
  for (const auto& item : items) {
    if (auto error = write_marked(part_folder, item.part_path, item.bytes)) {
      result.error = error;
      break;
    }
    auto placed = place_small_file(part_folder, destination_folder, item);
    if (!placed) {
      result.error = placed.error();
      break;
    }
    // Must come before the next line, which moves the path away.
    folders.insert(placed->parent_path());
    result.placed.emplace_back(item.file_index, std::move(*placed));
  }
  // Reached after a failure too, so the files already moved are flushed; a hundred files in two
  // folders cost two flushes.
  for (const auto& folder : folders) platform::sync_directory(folder);
  return result;
}

}  // namespace vhb::transfer
