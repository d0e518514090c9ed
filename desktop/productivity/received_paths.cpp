/*
 * Opens files or shows them in the file manager, once the path has been checked. Opening and
 * revealing a received file need the back end's history to confirm it; the general reveal instead
 * needs the target to lie under the backup, download, shared or sync folders. In both cases the
 * path is resolved first, and the check and the action then use that same resolved path. Disk and
 * file-manager work runs on one shared worker, with the requests to the back end awaited in
 * between.
 */
#include "productivity/received_paths.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <system_error>
#include <vector>

#include "agent/request.hpp"
#include "platform/path_within.hpp"
#include "platform/safe_to_open.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::productivity {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The disk and the file manager (a reveal waits for the session bus) are
// kept off the runtime's thread.
const rt::WorkerPool& file_workers() {
  // One thread, made at first use and shared by all callers, so these jobs run one at a time and a
  // slow one delays those behind it.
  static const rt::WorkerPool pool(1);
  return pool;
}

ActionResult failed(std::string text) { return ActionResult(boost::system::in_place_error, std::move(text)); }

std::optional<fs::path> resolved_path(const fs::path& path) {
  std::error_code ec;
  // Follows symbolic links and removes "..", and fails when the path does not exist, so a result
  // names something that was there.
  fs::path out = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

// One local API request through the back end; none when it fails.
rt::Task<std::optional<json>> ask(agent::Backend backend, agent::Request request) {
  auto asking = agent::agent_request(backend, request);
  auto reply = co_await std::move(asking);
  if (!reply) co_return std::nullopt;
  co_return std::move(*reply);
}

template <class F>
rt::Task<ActionResult> on_file_workers(F fn) {
  // Two results are nested: the outer one fails when the pool gives no answer, the inner one is
  // what fn itself returned.
  auto running = rt::run_blocking(file_workers(), std::move(fn));
  auto ran = co_await std::move(running);
  if (!ran) co_return failed("the program is shutting down");
  co_return std::move(*ran);
}

void add_string_paths(const std::optional<json>& reply, std::vector<fs::path>& roots) {
  // A failed request or a reply of another shape adds no roots, which can only narrow what may be
  // shown.
  if (!reply || !reply->is_array()) return;
  for (const auto& entry : *reply) {
    if (!entry.is_object()) continue;
    auto it = entry.find("path");
    if (it != entry.end() && it->is_string()) roots.emplace_back(it->get<std::string>());
  }
}

}  // namespace

rt::Task<VerifiedPath> verify_received_path(agent::Backend backend, std::string path) {
  auto resolving = rt::run_blocking(file_workers(), [path] { return resolved_path(path); });
  auto resolved = co_await std::move(resolving);
  // A pool without an answer and a path that does not resolve end in the same text.
  if (!resolved || !*resolved) co_return VerifiedPath(boost::system::in_place_error, std::string(kFileGone));
  const fs::path found = std::move(**resolved);
  // The history is asked about the resolved path, so a link is judged by its target and not by its
  // own name.
  auto asking = agent::agent_request(backend, agent::req::HistoryHasPath{.path = found.string()});
  auto reply = co_await std::move(asking);
  if (!reply) co_return VerifiedPath(boost::system::in_place_error, std::move(reply).error());
  // Anything but a plain true counts as a no. The type is tested first because get<bool> throws on
  // other types.
  if (!reply->is_boolean() || !reply->get<bool>()) {
    co_return VerifiedPath(boost::system::in_place_error, std::string(kNotFromHistory));
  }
  co_return VerifiedPath(boost::system::in_place_value, found);
}

rt::Task<ActionResult> open_received_path(agent::Backend backend, std::string path,
                                          std::shared_ptr<platform::FolderOpener> files) {
  auto verifying = verify_received_path(std::move(backend), std::move(path));
  auto verified = co_await std::move(verifying);
  if (!verified) co_return failed(std::move(verified).error());
  auto opening = on_file_workers([files, found = *verified]() -> ActionResult {
    std::error_code ec;
    // Folders are settled before the test below, which is meant for files that opening might
    // start.
    if (fs::is_directory(found, ec)) return files->open_folder(found);
    if (platform::is_safe_to_open(found)) return files->open_file(found);
    // run_notification_action looks for this very text and then shows the file in its folder
    // instead.
    return failed(std::string(kRunnable));
  });
  co_return co_await std::move(opening);
}

rt::Task<ActionResult> reveal_received_path(agent::Backend backend, std::string path,
                                            std::shared_ptr<platform::FolderOpener> files) {
  auto verifying = verify_received_path(std::move(backend), std::move(path));
  auto verified = co_await std::move(verifying);
  if (!verified) co_return failed(std::move(verified).error());
  // No test for runnable files here: the file is shown, not started.
  auto revealing = on_file_workers([files, found = *verified] { return files->reveal(found); });
  co_return co_await std::move(revealing);
}

rt::Task<ActionResult> reveal_path(agent::Backend backend, std::string path, fs::path backup_dir,
                                   std::shared_ptr<platform::FolderOpener> files) {
  auto resolving = rt::run_blocking(file_workers(), [path]() -> boost::system::result<fs::path, std::string> {
    std::error_code ec;
    fs::path out = fs::canonical(path, ec);
    // Unlike verify_received_path, this keeps the system's reason and names the path as the caller
    // wrote it.
    if (ec) return {boost::system::in_place_error, path + ": " + ec.message()};
    return {boost::system::in_place_value, std::move(out)};
  });
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return failed("the program is shutting down");
  if (!*resolved) co_return failed(std::move(*resolved).error());
  const fs::path target = std::move(**resolved);

  // The roots, afresh for every call; a request that fails adds nothing.
  std::vector<fs::path> roots{std::move(backup_dir)};
  auto state_asking = ask(backend, agent::req::GetState{});
  auto state = co_await std::move(state_asking);
  if (state && state->is_object()) {
    auto it = state->find("download_dir");
    if (it != state->end() && it->is_string()) roots.emplace_back(it->get<std::string>());
  }
  auto shared_asking = ask(backend, agent::req::SharedFolders{});
  auto shared = co_await std::move(shared_asking);
  add_string_paths(shared, roots);
  auto sync_asking = ask(backend, agent::req::SyncFolders{});
  auto synced = co_await std::move(sync_asking);
  add_string_paths(synced, roots);

  auto showing = on_file_workers([files, target, roots = std::move(roots)]() -> ActionResult {
    bool allowed = false;
    for (const auto& root : roots) {
      // The target is already resolved, so the roots must be too: with /home/me/dl a link to
      // /data/dl, the target /data/dl/a.txt lies within the resolved root only. A root that does
      // not resolve is passed over.
      const auto resolved_root = resolved_path(root);
      if (resolved_root && platform::path_is_within(target, *resolved_root)) {
        allowed = true;
        break;
      }
    }
    if (!allowed) return failed(std::string(kNotShowable));
    std::error_code ec;
    // Whatever is not a regular file, or can no longer be examined, is handed over as a folder.
    if (fs::is_regular_file(target, ec)) return files->reveal(target);
    return files->open_folder(target);
  });
  co_return co_await std::move(showing);
}

}  // namespace vhb::productivity
