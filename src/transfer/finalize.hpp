#pragma once
// Putting received files in place: moved to their name without replacing
// anything, marked as coming from the internet zone. Blocking file-system
// work, for the worker pool.
#include <boost/system/result.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "crypto/blake3.hpp"
#include "rt/bytes.hpp"

namespace vhb::transfer {

// Moves tried before giving up on finding a free name.
inline constexpr int kMaxMoveAttempts = 64;

// The error after every move found its name taken: "no free file name",
// equivalent to std::errc::file_exists.
std::error_code no_free_file_name_error();

// Moves `source` to `destination`, or to the next free name while something
// takes the one tried, never replacing; across file systems by an exclusive
// copy that is synced before the source goes. The result is the path the file
// now has, once the move is on disk.
boost::system::result<std::filesystem::path, std::error_code> rename_without_replace(
    const std::filesystem::path& source, const std::filesystem::path& destination);

// The internet-zone mark of a received file: where it goes and its bytes.
struct ZoneMark {
  // The alternate stream's name: the file's path and ":Zone.Identifier".
  std::string stream_name;
  // The extended attribute that stands for that stream on Linux.
  std::string_view attribute;
  std::string_view content;  // "[ZoneTransfer]\r\nZoneId=3\r\n"
};
ZoneMark zone_mark_for(const std::filesystem::path& file);

// Writes the mark on `file`; a file system that cannot hold it is logged
// (debug) and otherwise ignored.
void write_mark_of_the_web(const std::filesystem::path& file);

struct SmallFileItem {
  std::filesystem::path part_path;    // where the bytes are written first
  std::filesystem::path destination;  // already chosen free
  rt::Bytes bytes;                    // a view into the record the file came in
  std::uint32_t file_index = 0;
  crypto::Blake3Digest hash{};  // of `bytes`, as the sender announced and the lane reader checked
};

struct FinalizedSmallFiles {
  // (file index, path the file now has), in item order.
  std::vector<std::pair<std::uint32_t, std::filesystem::path>> placed;
  // What stopped the run; the failed item's part file stays.
  std::optional<std::error_code> error;
};

// Writes, marks and moves each item in order, stopping at the first failure;
// each destination folder is flushed once at the end.
FinalizedSmallFiles finalize_small_files(const std::vector<SmallFileItem>& items);

}  // namespace vhb::transfer
