#pragma once
// The asking side of the file browser: the other device's shared folders,
// the listing of one of them, and one shared file copied into the download
// folder. A fetch is written to a temporary file of its own beside the
// target, checked against the size and hash the other device announces, and
// only then moved to a name that nothing else holds.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "feature/browse_entry.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"
#include "session/extended_error.hpp"
#include "session/session.hpp"

namespace vhb::feature {

// How long one answer of the other device may take.
inline constexpr std::chrono::seconds kFileBrowserReplyLimit{120};
// The byte limit of a file the parent listing did not show because it was cut off.
inline constexpr std::uint64_t kUnlistedFileLimit = std::uint64_t{1} << 40;
inline constexpr std::string_view kPartSuffix = ".vhb-part";

inline constexpr std::string_view kInvalidPath = "invalid path";
inline constexpr std::string_view kThatIsAFolder = "that is a folder";
inline constexpr std::string_view kMoreThanListed = "peer sent more than the file's listed size";
inline constexpr std::string_view kFailedVerification = "download failed verification";

rt::Task<session::ExtendedResult<std::vector<BrowseEntry>>> list_remote_roots(session::Session session);
rt::Task<session::ExtendedResult<std::vector<BrowseEntry>>> browse_remote_folder(session::Session session,
                                                                                 std::vector<std::string> path);
// The saved file's path. Disk work runs on `workers`.
rt::Task<session::ExtendedResult<std::filesystem::path>> fetch_remote_file(session::Session session,
                                                                           std::vector<std::string> path,
                                                                           std::filesystem::path download_dir,
                                                                           rt::WorkerPool workers);

// Steps of a fetch after the FbFetch request went out on `stream`: the
// answer saved under `name` (already a safe file name) in `download_dir`,
// at most `listed_size` bytes. A failed download leaves nothing behind.
rt::Task<session::ExtendedResult<std::filesystem::path>> save_fetched_file(session::SessionStream stream,
                                                                           std::string name, std::uint64_t listed_size,
                                                                           std::filesystem::path download_dir,
                                                                           rt::WorkerPool workers);

// "report.pdf" as the n-th candidate: "report (n).pdf"; the 0th is the name
// itself. The extension follows the last "." unless that is the first character.
std::string numbered_name(std::string_view name, std::uint64_t n);
// The temporary name for `target_name` with the random value `nonce`:
// "report.pdf" gives "report.<16 hex digits>.vhb-part".
std::string part_name(std::string_view target_name, std::uint64_t nonce);

}  // namespace vhb::feature
