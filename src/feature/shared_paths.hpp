#pragma once
// What the file browser may show of this device's disk: request paths mapped
// onto the shared folders (every link resolved, the result still inside its
// folder, nothing hidden on the way), folder listings and the roots. All of
// it blocks on the disk and runs on the worker pool.
#include <boost/system/result.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "feature/browse_entry.hpp"
#include "plus/folder_entry.hpp"

namespace vhb::feature {

// Components of a request path, the folder's name included.
inline constexpr std::size_t kMaxRequestComponents = 64;
inline constexpr std::size_t kMaxComponentBytes = 255;
// Entries of one listing; the rest of a larger folder is left out.
inline constexpr std::size_t kMaxListingEntries = 10'000;
// A listing or a file step whose call on the worker pool never ran.
inline constexpr std::string_view kBlockingTaskFailed = "the blocking task did not complete";

// 1 to 255 bytes, not "." or "..", no control character (C0, DEL, C1) and
// none of "/", ":" and "\".
bool is_valid_component(std::string_view component);

// The canonical path that `components` names inside the first shared folder
// of that exact name, or none: no components, no such folder, a component
// below it that fails the check or starts with ".", more than 64 components,
// a path that does not exist, or one that, links resolved, leaves the folder
// or passes through a name starting with ".".
std::optional<std::filesystem::path> resolve_shared_path(const std::vector<plus::SharedFolder>& folders,
                                                         const std::vector<std::string>& components);

// Directories first, then names compared lower-cased, byte by byte.
bool compare_browse_entries(const BrowseEntry& a, const BrowseEntry& b);

// The visible entries of one directory (names starting with "." left out,
// entries whose metadata cannot be read skipped), at most 10,000, sorted.
boost::system::result<std::vector<BrowseEntry>, std::error_code> list_shared_directory(
    const std::filesystem::path& dir);

// One entry per shared folder that is an existing directory, in list order.
std::vector<BrowseEntry> list_shared_roots(const std::vector<plus::SharedFolder>& folders);

// The entry a listing shows for `path`, links followed; none when its
// metadata cannot be read.
std::optional<BrowseEntry> describe_entry(std::string name, const std::filesystem::path& path);

}  // namespace vhb::feature
