#pragma once
// Where a file offered by a peer may land: relative paths checked component
// by component, placed under the download folder and proven to stay inside
// it, and a free name chosen so that nothing already there is replaced.
#include <boost/system/result.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "transfer/unsafe_path.hpp"

namespace vhb::transfer {

// Numbers tried for a free name: "photo (1).jpg" … "photo (99999).jpg".
inline constexpr std::uint32_t kMaxFreeNameNumber = 99'999;

// Every component sanitized; Empty for no component, TooDeep for more than
// 32, Traversal (the component as received) for the first refused one.
boost::system::result<std::vector<std::string>, UnsafePath> sanitize_relative_path(
    const std::vector<std::string>& components);

// Whether the component names the receiver's own folder of part files
// (".vhb-partial" up to case, leading white space and trailing dots and
// spaces), as received or once sanitized.
bool is_reserved_partial_name(std::string_view component);

// One per incoming transfer, used by its receive loop alone.
struct DestinationResolver {
  explicit DestinationResolver(std::filesystem::path download) : download_folder(std::move(download)) {}

  std::filesystem::path download_folder;
  std::optional<std::filesystem::path> canonical_download_folder;
  // Parent folders (as joined) already created and proven inside.
  std::set<std::filesystem::path> verified_folders;
};

// The download folder joined with the sanitized components, its parent
// folders created; Escapes whenever it cannot be proven that the parent lies
// inside the download folder once links are resolved. No folder is created
// beyond a link that leads out.
boost::system::result<std::filesystem::path, UnsafePath> resolve_destination(
    DestinationResolver& resolver, const std::vector<std::string>& components);

// Destination paths handed to files of a transfer that are not yet in place.
using ClaimedPaths = std::set<std::filesystem::path>;

// The next number worth trying per folder, stem and extension, so that many
// files of one name do not probe "(1)", "(2)", … again each time. Numbers
// below the remembered one are tried last, so that a name freed meanwhile is
// still found. Thread-safe; bounded (forgets everything when full).
class FreeNameMemory {
 public:
  std::uint32_t next(const std::filesystem::path& folder, const std::string& stem, const std::string& extension);
  void taken(const std::filesystem::path& folder, const std::string& stem, const std::string& extension,
             std::uint32_t number);

 private:
  static constexpr std::size_t kMaxEntries = 65'536;
  // Names are chosen by receives on the network thread and by worker-pool
  // jobs that move files to a free name, all sharing the process's memory.
  std::mutex mutex_;
  std::map<std::tuple<std::filesystem::path, std::string, std::string>, std::uint32_t> next_;
};

// The process-wide memory that free_destination_path uses by default.
FreeNameMemory& free_name_memory();

// `destination` itself when nothing (a link included) has that name and it is
// not claimed; else the first free "stem (n).ext" in the same folder; else,
// unchecked, "stem (<process id>).ext". Never fails.
std::filesystem::path free_destination_path(const std::filesystem::path& destination,
                                            const ClaimedPaths* claimed = nullptr);
std::filesystem::path free_destination_path(const std::filesystem::path& destination, const ClaimedPaths* claimed,
                                            FreeNameMemory& memory);

}  // namespace vhb::transfer
