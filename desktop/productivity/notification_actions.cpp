/*
 * Carries out the button of a notice and looks up an installed desktop entry. File actions are
 * awaited through the received-path functions, which check the path before they touch it; bringing
 * the window forward is both the fallback for other actions and the answer to a failure. Either
 * hook may be empty, so each is tested before its call.
 */
#include "productivity/notification_actions.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "log/log.hpp"
#include "platform/xdg_dirs.hpp"
#include "productivity/received_paths.hpp"

namespace vhb::productivity {

namespace {

constexpr const char* kLogTarget = "vhb_desktop_lib::productivity";

}  // namespace

rt::Task<void> run_notification_action(agent::Backend backend, std::string action,
                                       std::shared_ptr<platform::FolderOpener> files, ActionHooks hooks) {
  // Only the first colon splits: "open:/tmp/a:b" gives "open" and the path "/tmp/a:b". Without a
  // colon the prefix is the whole action, so a bare "open" must be ruled out by the test for npos.
  const auto colon = action.find(':');
  const std::string prefix = action.substr(0, colon);
  if (colon != std::string::npos && (prefix == "reveal" || prefix == "open")) {
    std::string path = action.substr(colon + 1);
    ActionResult done;
    if (prefix == "open") {
      auto opening = open_received_path(backend, path, files);
      done = co_await std::move(opening);
      // The refusal is recognised by its text, so kRunnable has to arrive here unaltered. Other
      // failures are not tried again as a reveal.
      if (!done && done.error() == kRunnable) {
        auto revealing = reveal_received_path(backend, path, files);
        done = co_await std::move(revealing);
      }
    } else {
      auto revealing = reveal_received_path(backend, path, files);
      done = co_await std::move(revealing);
    }
    if (!done) {
      VHB_LOG_WARN(kLogTarget, "notification action failed", log::field("error", done.error()),
                   log::field("action", action));
      if (hooks.bring_window_forward) hooks.bring_window_forward();
    }
    co_return;
  }
  if (action == "history") {
    if (hooks.show_history) hooks.show_history();
    co_return;
  }
  if (hooks.bring_window_forward) hooks.bring_window_forward();
}

std::optional<std::filesystem::path> desktop_entry_file(std::string_view app_id) {
  namespace fs = std::filesystem;
  const std::string file = "applications/" + std::string(app_id) + ".desktop";
  std::vector<fs::path> dirs;
  // The user's own directory goes first, so its entry wins over a system one with the same id.
  if (auto data_home = platform::xdg_data_home()) dirs.push_back(std::move(*data_home));
  for (auto& dir : platform::xdg_data_dirs()) dirs.push_back(std::move(dir));
  for (const auto& dir : dirs) {
    // A directory that cannot be read counts as not holding the entry, and the search goes on.
    std::error_code ec;
    if (fs::is_regular_file(dir / file, ec)) return dir / file;
  }
  return std::nullopt;
}

std::string installed_desktop_entry(std::string_view app_id) {
  return desktop_entry_file(app_id) ? std::string(app_id) : std::string();
}

}  // namespace vhb::productivity
