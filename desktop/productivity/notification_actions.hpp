#pragma once
// Showing the shell's notifications and carrying out their buttons.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/ipc_entry.hpp"
#include "platform/folder_opener.hpp"
#include "productivity/shell_notifications.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::productivity {

// The shell's notices show under the full product name.
inline constexpr std::string_view kShellNoticeAppName = "Vantler Hub";

// The file of the desktop entry `app_id` where it is installed: the first of
// XDG_DATA_HOME (else ~/.local/share), then XDG_DATA_DIRS (else
// /usr/local/share:/usr/share), each "applications/<id>.desktop".
std::optional<std::filesystem::path> desktop_entry_file(std::string_view app_id);

// The desktop entry the notices name, when this program's .desktop file is
// installed; empty otherwise.
std::string installed_desktop_entry(std::string_view app_id);

// Returns at once: the notice is shown from one of `workers` (the shell's,
// joined at quit). A click calls `on_action` with the button's action, or
// "show" for the notice itself, on the main context that prepared the
// buttons (platform::prepare_notice_buttons). A failure to show is logged.
void show_notification(const rt::WorkerPool& workers, DesktopNotification notification, std::string desktop_entry,
                       std::function<void(std::string)> on_action);

// What a click leads to besides the files: the window brought up, or the
// window on the transfer history.
struct ActionHooks {
  std::function<void()> bring_window_forward;
  std::function<void()> show_history;
};

// "reveal:<path>" shows the file in its folder; "open:<path>" opens it, or
// shows it in its folder when it must not be started; "history" shows the
// history; anything else brings the window up. A failure is logged and
// brings the window up.
rt::Task<void> run_notification_action(agent::Backend backend, std::string action,
                                       std::shared_ptr<platform::FolderOpener> files, ActionHooks hooks);

}  // namespace vhb::productivity
