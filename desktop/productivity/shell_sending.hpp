#pragma once
// Sending without the window: the clipboard to a device (the global shortcut,
// the tray's "Send clipboard") and files picked in the tray's dialog. The
// outcome is told in a notification, since the window may be hidden.
#include <functional>
#include <string>
#include <vector>

#include "agent/ipc_entry.hpp"
#include "productivity/shell_notifications.hpp"
#include "rt/task.hpp"

namespace vhb::productivity {

struct ShellSendHooks {
  std::function<std::string()> ui_lang;
  DeviceNameOf name_of;
  std::function<void(DesktopNotification)> show;
  // "shell-clipboard-sent" with the device id, after the notice either way.
  std::function<void(const std::string& device)> clipboard_sent;
};

// send_clipboard {"device", "text": null}: this PC's clipboard goes.
rt::Task<void> share_clipboard(agent::Backend backend, std::string device, ShellSendHooks hooks);

// send_files {"device", "paths", "transfer_id": null}. An accepted request
// shows nothing: the transfer's end raises its own notice. No paths, no
// request.
rt::Task<void> send_picked_files(agent::Backend backend, std::string device, std::vector<std::string> paths,
                                 ShellSendHooks hooks);

}  // namespace vhb::productivity
