/*
 * Asks the update service or the product site about releases and turns each reply into a value or
 * an error text. Install mode goes through check_service() for a Release and hands it to
 * download_release(), which fetches the bytes and has them verified on a worker before a
 * PendingUpdate exists. Notify mode needs check_manifest() alone and learns no more than a
 * version. Nothing is kept between calls; the client and config are borrowed by reference and must
 * outlive the task.
 */
#include "updater/update_service.hpp"

#include <nlohmann/json.hpp>

#include <memory>

#include "updater/download_progress.hpp"
#include "updater/minisign.hpp"
#include "updater/semver.hpp"

namespace vhb::updater {

namespace {

using nlohmann::json;

std::string error_text(const http::HttpError& error) { return error.display(); }

// A question to the service or the site, under the request time-out.
rt::Task<http::HttpResult<http::Response>> ask(http::Client& client, std::string url) {
  http::Request request;
  request.url = std::move(url);
  request.timeout = kUpdateRequestTimeout;
  auto asking = client.perform(std::move(request));
  co_return co_await std::move(asking);
}

}  // namespace

UpdateResult<Release> read_release(const std::string& body) {
  // With exceptions turned off, a malformed body parses to a discarded value, which is not an
  // object and so fails the test below.
  auto parsed = json::parse(body, nullptr, false);
  if (!parsed.is_object()) return failure("the update service's reply is not a JSON object");
  Release release;
  // Each key is paired with the member it fills; the first one that is missing or not a string
  // ends the reading, so no half-filled release gets out.
  for (auto [key, field] : {std::pair{"version", &Release::version}, std::pair{"url", &Release::url},
                            std::pair{"signature", &Release::signature}}) {
    auto it = parsed.find(key);
    if (it == parsed.end() || !it->is_string()) {
      return failure("the update service's reply has no text \"" + std::string(key) + "\"");
    }
    release.*field = it->get<std::string>();
  }
  // The reply may only point at a package over HTTPS: never at a file, a
  // path or another scheme.
  if (!release.url.starts_with("https://")) return failure("the update service's package address is not https");
  return release;
}

rt::Task<UpdateResult<std::optional<Release>>> check_service(http::Client& client, const UpdaterConfig& config) {
  auto asking = ask(client, config.service_url());
  auto reply = co_await std::move(asking);
  if (!reply) co_return failure(error_text(reply.error()));
  // 204 means there is nothing to offer and its body is not read; a 200 must carry a complete
  // release.
  if (reply->status == 204) co_return std::optional<Release>();
  if (reply->status != 200) co_return failure(http::status_line(reply->status));
  auto release = read_release(reply->body);
  if (!release) co_return failure(release.error());
  // Downgrades are off: only a release above this one is offered.
  if (!newer_version(config.current_version, release->version)) co_return std::optional<Release>();
  co_return std::optional<Release>(std::move(*release));
}

rt::Task<UpdateResult<std::vector<std::uint8_t>>> fetch_package(http::Client& client, std::string url,
                                                                std::function<void(double)> on_progress) {
  // Shared by both callbacks and this coroutine. A callback can only answer false, so its reason
  // is left in `refused` and read once the request has returned.
  struct Download {
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint64_t> total;
    std::optional<std::string> refused;
    DownloadProgress progress;
  };
  auto download = std::make_shared<Download>();
  const std::string too_large = "the package is larger than " + std::to_string(kMaxPackageSize) + " bytes";
  http::Request request;
  request.url = std::move(url);
  request.timeout = kPackageDownloadTimeout;
  request.on_head = [download, too_large](int status, std::optional<std::uint64_t> length) {
    if (status < 200 || status > 299) {
      download->refused = http::status_line(status);
      return false;
    }
    // An announced length is judged before memory is reserved for it: 1073741824 bytes still pass,
    // one more does not.
    if (length && *length > kMaxPackageSize) {
      download->refused = too_large;
      return false;
    }
    download->total = length;
    if (length) download->bytes.reserve(*length);
    return true;
  };
  request.sink = [download, on_progress, too_large](std::span<const std::uint8_t> piece) {
    // The length may be missing or untrue, so the limit is applied again to what really arrives,
    // before the piece is stored.
    if (download->bytes.size() + piece.size() > kMaxPackageSize) {
      download->refused = too_large;
      return false;
    }
    download->bytes.insert(download->bytes.end(), piece.begin(), piece.end());
    if (auto fraction = download->progress.on_piece(piece.size(), download->total)) on_progress(*fraction);
    return true;
  };
  auto fetching = client.perform(std::move(request));
  auto reply = co_await std::move(fetching);
  if (!reply) co_return failure(error_text(reply.error()));
  if (download->refused) co_return failure(*download->refused);
  // A body too short to reach the sink still has its status.
  if (reply->status < 200 || reply->status > 299) co_return failure(http::status_line(reply->status));
  co_return std::move(download->bytes);
}

rt::Task<UpdateResult<PendingUpdate>> download_release(http::Client& client, const rt::WorkerPool& pool,
                                                       const UpdaterConfig& config, Release release,
                                                       std::function<void(double)> on_progress) {
  auto fetching = fetch_package(client, release.url, std::move(on_progress));
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return failure(fetched.error());
  // Shared with the worker so that a package of up to 1 GiB is not copied; the bytes are moved out
  // only after verification has ended.
  auto package = std::make_shared<std::vector<std::uint8_t>>(std::move(*fetched));
  // Release and config are captured by value, so the job does not lean on the caller's references.
  auto verifying = rt::run_blocking(pool, [package, release, config]() -> VerifyResult {
    return verify_release(config.public_key, release.signature, *package, release.version, config.current_version);
  });
  auto verified = co_await std::move(verifying);
  // Two layers: the outer result tells whether the job gave an answer at all, the inner one
  // whether the package passed.
  if (!verified) co_return failure("the package could not be verified");
  if (!*verified) co_return failure(verified->error());
  co_return PendingUpdate{release.version, std::move(*package)};
}

rt::Task<UpdateResult<std::optional<std::string>>> check_manifest(http::Client& client, const UpdaterConfig& config) {
  auto asking = ask(client, config.manifest_url());
  auto reply = co_await std::move(asking);
  if (!reply) co_return failure(error_text(reply.error()));
  // Only 4xx and 5xx end here; a reply with another status is judged by its body.
  if (reply->status >= 400 && reply->status <= 599) co_return failure(http::status_line(reply->status));
  auto parsed = json::parse(reply->body, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("version") || !parsed["version"].is_string()) {
    co_return failure("the download manifest has no text \"version\"");
  }
  // Having no newer version is a success with an empty value, not an error.
  co_return newer_version(config.current_version, parsed["version"].get<std::string>());
}

}  // namespace vhb::updater
