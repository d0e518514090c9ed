#pragma once
// The two ways of asking whether a newer release exists: the update service
// of installed copies, which offers a signed package, and the product site's
// manifest of portable copies, which only names the newest version.
#include <boost/system/result.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/client.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"
#include "updater/update_config.hpp"
#include "updater/update_result.hpp"

namespace vhb::updater {

inline constexpr std::chrono::seconds kUpdateRequestTimeout{30};
inline constexpr std::chrono::seconds kPackageDownloadTimeout{7200};
// The package is held in memory until it is installed.
inline constexpr std::uint64_t kMaxPackageSize = 1024ull * 1024 * 1024;

// What the update service offers: the version, where the package is, and
// the base64 of its minisign signature file.
struct Release {
  std::string version;
  std::string url;
  std::string signature;
};

// A package whose signature has been verified, waiting to be installed.
struct PendingUpdate {
  std::string version;
  std::vector<std::uint8_t> package;
};

// Reads the service's 200 reply; the error says what is wrong with it.
UpdateResult<Release> read_release(const std::string& body);

// Nothing when the service has no release newer than this one.
rt::Task<UpdateResult<std::optional<Release>>> check_service(http::Client& client, const UpdaterConfig& config);

// The package's bytes, telling `on_progress` each fraction worth showing.
rt::Task<UpdateResult<std::vector<std::uint8_t>>> fetch_package(http::Client& client, std::string url,
                                                                std::function<void(double)> on_progress);

// Downloads the package, telling `on_progress` each fraction worth showing,
// and verifies it (on `pool`) before handing it over.
rt::Task<UpdateResult<PendingUpdate>> download_release(http::Client& client, const rt::WorkerPool& pool,
                                                       const UpdaterConfig& config, Release release,
                                                       std::function<void(double)> on_progress);

// The manifest's version when it is newer than this one.
rt::Task<UpdateResult<std::optional<std::string>>> check_manifest(http::Client& client, const UpdaterConfig& config);

}  // namespace vhb::updater
