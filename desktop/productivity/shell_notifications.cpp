#include "productivity/shell_notifications.hpp"

#include <filesystem>

#include "platform/safe_to_open.hpp"
#include "shell_core/shell_texts.hpp"

namespace vhb::productivity {

using nlohmann::json;

namespace {

std::string text(std::string_view lang, std::string_view key) { return std::string(shell::localized_text(lang, key)); }

std::string fill_name(std::string_view lang, std::string_view key, const std::string& name) {
  return shell::fill_placeholders(shell::localized_text(lang, key), {{"name", name}});
}

std::string string_field(const json& payload, std::string_view key) {
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::uint64_t count_field(const json& report, std::string_view key) {
  if (!report.is_object()) return 0;
  auto it = report.find(key);
  if (it == report.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto value = it->get<std::int64_t>();
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// The file name of one saved path, whatever the system that wrote it.
std::string file_name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

DesktopNotification transfer_done(const json& payload, const shell::ShellPrefs& prefs, const std::string& name,
                                  bool sending) {
  const json report = payload.contains("report") ? payload["report"] : json();
  const std::uint64_t files = count_field(report, "files");
  const std::uint64_t bytes = count_field(report, "bytes");
  std::vector<std::string> paths;
  if (report.is_object() && report.contains("saved_paths") && report["saved_paths"].is_array()) {
    for (const auto& p : report["saved_paths"]) {
      if (p.is_string()) paths.push_back(p.get<std::string>());
    }
  }
  DesktopNotification n;
  n.title = fill_name(prefs.lang, sending ? "sent" : "received", name);
  if (files == 1 && paths.size() == 1) {
    n.body = file_name_of(paths[0]) + " \xC2\xB7 " + format_size(bytes);
  } else {
    n.body = shell::fill_placeholders(shell::localized_text(prefs.lang, "nFiles"),
                                      {{"n", std::to_string(files)}, {"size", format_size(bytes)}});
  }
  if (sending) {
    n.actions.push_back({"history", text(prefs.lang, "actHistory")});
    return n;
  }
  if (paths.size() == 1 && platform::is_safe_to_open(paths[0])) {
    n.actions.push_back({"open:" + paths[0], text(prefs.lang, "actOpen")});
  }
  if (!paths.empty()) n.actions.push_back({"reveal:" + paths[0], text(prefs.lang, "actReveal")});
  return n;
}

}  // namespace

bool changes_device_list(std::string_view kind) {
  return kind == "paired" || kind == "session_up" || kind == "session_down" || kind == "device_state";
}

std::optional<DesktopNotification> node_event_notification(const json& payload, const shell::ShellPrefs& prefs,
                                                           const DeviceNameOf& name_of) {
  if (!payload.is_object()) return std::nullopt;
  const std::string kind = string_field(payload, "event");
  std::string peer = string_field(payload, "peer");
  if (!payload.contains("peer") || !payload["peer"].is_string()) peer = string_field(payload, "from");
  const std::string& lang = prefs.lang;
  if (kind == "clipboard_received") {
    if (!prefs.notify_clipboard) return std::nullopt;
    return DesktopNotification{fill_name(lang, "clipFrom", name_of(peer)), text(lang, "clipBody"), {}};
  }
  // A failure's notice names the device; the window's history says why in
  // words (the back end's error chain is no sentence to show on a desktop).
  if (kind == "transfer_failed") {
    if (!prefs.notify_failed) return std::nullopt;
    return DesktopNotification{text(lang, "failed"), name_of(peer), {{"history", text(lang, "actHistory")}}};
  }
  if (kind == "transfer_done") {
    auto incoming = payload.find("incoming");
    const bool sending = incoming != payload.end() && incoming->is_boolean() && !incoming->get<bool>();
    if (sending ? !prefs.notify_sent : !prefs.notify_received) return std::nullopt;
    return transfer_done(payload, prefs, name_of(peer), sending);
  }
  return std::nullopt;
}

void notify_node_event(const NodeEventNotifier& notifier, const std::string& event_name, const json& payload) {
  if (event_name == "backend-changed") {
    notifier.schedule_tray_rebuild();
    return;
  }
  if (event_name != "node-event") return;
  const std::string kind = payload.is_object() ? string_field(payload, "event") : std::string();
  if (changes_device_list(kind)) notifier.schedule_tray_rebuild();
  if (notifier.window_in_front()) return;
  if (auto notice = node_event_notification(payload, notifier.prefs(), notifier.name_of))
    notifier.show(std::move(*notice));
}

DesktopNotification test_notification(std::string_view lang) {
  return {text(lang, "testTitle"), text(lang, "testBody"), {{"history", text(lang, "actHistory")}}};
}

DesktopNotification clipboard_share_notification(std::string_view lang, const std::string& name,
                                                 const std::optional<std::string>& error) {
  if (!error) return {fill_name(lang, "clipSent", name), "", {}};
  return {text(lang, "clipFailed"), name, {{"show", text(lang, "open")}}};
}

DesktopNotification picked_files_refused_notification(std::string_view lang, const std::string& name,
                                                      const std::string&) {
  return {text(lang, "failed"), name, {{"history", text(lang, "actHistory")}}};
}

}  // namespace vhb::productivity
