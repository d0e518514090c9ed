#pragma once
// Replacing a file's whole content so that a reader, or a crash, sees either
// the old file or the new one, never a half-written one.
#include <boost/system/result.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <span>
#include <system_error>

#include "platform/file_sync.hpp"

namespace vhb::platform {

struct AtomicWriteOptions {
  // Files of the data directory are their owner's alone: the temporary file,
  // and so the target, is created 0600 whatever the umask, and missing parent
  // directories 0700. Off (for files the user keeps elsewhere): 0666 and 0777
  // less the process's umask, or as private as the folder they go into
  // (file_mode_in).
  bool owner_only = true;
  // The random value of the temporary name; drawn afresh when none (tests fix it).
  std::optional<std::uint64_t> nonce = std::nullopt;
};

// Creates the missing parent directories, writes `contents` to a new
// temporary file beside the target (name: the target's with its extension
// replaced by "tmp-<pid>-<16 hex digits>"), created exclusively and never
// through a link, flushes it to disk, renames it over the target and flushes
// the directory. On any failure the temporary file is removed and the target
// keeps its old content; the error is the system's error of the failed step
// ("failed to write whole buffer" when a write makes no progress).
boost::system::result<void, std::error_code> atomic_write(
    const std::filesystem::path& target, std::span<const std::uint8_t> contents, AtomicWriteOptions options = {},
    std::source_location caller = std::source_location::current());

// The temporary path used for `target` by this process with the random value `nonce`.
std::filesystem::path atomic_write_temp_path(const std::filesystem::path& target, std::uint64_t nonce);

// Removes the temporary files of `target` that writes of any process left
// behind (a crash between creating one and renaming it) and gives how many.
// Only for a caller that knows no write of the target is under way: one
// that holds the target's lock between processes.
std::size_t remove_atomic_write_leftovers(const std::filesystem::path& target,
                                          std::source_location caller = std::source_location::current());

}  // namespace vhb::platform
