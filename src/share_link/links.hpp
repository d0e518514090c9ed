#pragma once
// The running share links of a node (link id to its cancellation token, in
// memory only) and the checks before a link is made: the lifetime it may
// have and what is known of its file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "rt/cancellation.hpp"

namespace vhb::share_link {

inline constexpr std::chrono::seconds kShareMinLifetime{60};
inline constexpr std::chrono::seconds kShareMaxLifetime{604'800};
// The first characters of the share id name the link.
inline constexpr std::size_t kShareLinkIdLength = 12;

struct ShareLinks {
  std::mutex mutex;
  std::map<std::string, rt::CancellationToken, std::less<>> running;
};

// What a link needs to know of its file before it starts, looked up on the
// worker pool: the stat's failure, or whether it is a regular file and its size.
struct SharedFileStat {
  std::error_code error;
  bool regular = false;
  std::uint64_t size = 0;
  // Inside the data directory or the local API's runtime directory, or one
  // of their files under another name (a hard link made elsewhere).
  bool app_own = false;
};
// On the worker pool: stat, and whether the file, wherever links and ".."
// lead, lies in one of `own` or is one of their files by identity.
SharedFileStat stat_shared_file(const std::filesystem::path& path, const std::vector<std::filesystem::path>& own);

// Held to 60 s .. 7 days.
std::chrono::seconds clamp_share_lifetime(std::chrono::seconds lifetime);

}  // namespace vhb::share_link
