#include "productivity/notification_actions.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "log/log.hpp"
#include "productivity/received_paths.hpp"

namespace vhb::productivity {

namespace {

constexpr const char* kLogTarget = "vhb_desktop_lib::productivity";

}  // namespace

rt::Task<void> run_notification_action(agent::Backend backend, std::string action,
                                       std::shared_ptr<platform::FolderOpener> files, ActionHooks hooks) {
  const auto colon = action.find(':');
  const std::string prefix = action.substr(0, colon);
  if (colon != std::string::npos && (prefix == "reveal" || prefix == "open")) {
    std::string path = action.substr(colon + 1);
    ActionResult done;
    if (prefix == "open") {
      auto opening = open_received_path(backend, path, files);
      done = co_await std::move(opening);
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
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home && *data_home) {
    dirs.emplace_back(data_home);
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    dirs.push_back(fs::path(home) / ".local" / "share");
  }
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view rest = data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share";
  while (!rest.empty()) {
    const auto cut = rest.find(':');
    if (cut != 0) dirs.emplace_back(std::string(rest.substr(0, cut)));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  for (const auto& dir : dirs) {
    std::error_code ec;
    if (fs::is_regular_file(dir / file, ec)) return dir / file;
  }
  return std::nullopt;
}

std::string installed_desktop_entry(std::string_view app_id) {
  return desktop_entry_file(app_id) ? std::string(app_id) : std::string();
}

}  // namespace vhb::productivity
