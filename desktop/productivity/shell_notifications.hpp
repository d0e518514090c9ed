#pragma once
// What the shell tells the user in desktop notifications while the window
// may be hidden: files received or sent, a failed transfer, clipboard
// content received, the outcome of sending from the tray or the shortcut,
// and the test notice of the settings. Each is a title, a body and up to two
// buttons whose action texts come back when clicked.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/text.hpp"
#include "node/node_event.hpp"
#include "shell_core/shell_prefs.hpp"

namespace vhb::productivity {

struct NotificationAction {
  std::string action;  // "open:<path>", "reveal:<path>", "history" or "show"
  std::string label;
  bool operator==(const NotificationAction&) const = default;
};

struct DesktopNotification {
  std::string title;
  std::string body;  // empty: no body line
  std::vector<NotificationAction> actions;
  bool operator==(const DesktopNotification&) const = default;
};

using codec::format_size;

// Whether a node event changes what the tray lists ("paired", "session_up",
// "session_down", "device_state").
bool changes_device_list(std::string_view kind);

using DeviceNameOf = std::function<std::string(const std::string& device_id)>;

// The notice for one node event's payload, in the preferences' language and
// under their switches; none for the kinds that raise none or whose switch
// is off. Whether the user is looking at the window is the caller's check.
std::optional<DesktopNotification> node_event_notification(const nlohmann::json& payload,
                                                           const shell::ShellPrefs& prefs, const DeviceNameOf& name_of);
// The same for the typed event of the agent in this process.
std::optional<DesktopNotification> node_event_notification(const node::NodeEvent& event, const shell::ShellPrefs& prefs,
                                                           const DeviceNameOf& name_of);

// What the shell's notifier needs of the shell around it.
struct NodeEventNotifier {
  std::function<shell::ShellPrefs()> prefs;
  DeviceNameOf name_of;
  // Visible, not minimised and focused: the user is looking at the window.
  std::function<bool()> window_in_front;
  std::function<void()> schedule_tray_rebuild;
  std::function<void(DesktopNotification)> show;
};

// One event the relay hands to the page, as an agent in another process
// pushed it: "backend-changed" and the node events that change the device
// list rebuild the tray; a node event raises its notice unless the user is
// looking at the window.
void notify_node_event(const NodeEventNotifier& notifier, const std::string& event_name, const nlohmann::json& payload);
// The same for a typed node event of the agent in this process.
void notify_node_event(const NodeEventNotifier& notifier, const node::NodeEvent& event);
// The back end was replaced: the tray is rebuilt.
void notify_backend_changed(const NodeEventNotifier& notifier);

// The settings' test notice, with its one button to the transfer history.
DesktopNotification test_notification(std::string_view lang);

// Sending from the shell: the clipboard sent or not, picked files refused.
// A refusal's notice names the device only; the window says why in words.
DesktopNotification clipboard_share_notification(std::string_view lang, const std::string& name,
                                                 const std::optional<std::string>& error);
DesktopNotification picked_files_refused_notification(std::string_view lang, const std::string& name,
                                                      const std::string& error);

}  // namespace vhb::productivity
