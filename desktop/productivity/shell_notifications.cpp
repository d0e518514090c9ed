/*
 * Turns node events into desktop notices and tray rebuilds. An event arrives as a pushed JSON
 * payload or as a typed node::NodeEvent; the two facts_of overloads reduce both to one
 * NoticeFacts, so the same switches, texts and buttons apply whichever way it came. notify_facts
 * then works through the shell's hooks in a fixed order: the tray, the check for a window in
 * front, the notice. The functions at the end build the notices that no node event raises. Nothing
 * is kept between calls.
 */
#include "productivity/shell_notifications.hpp"

#include <filesystem>

#include "identity/device_id.hpp"
#include "platform/safe_to_open.hpp"
#include "shell_core/shell_texts.hpp"

namespace vhb::productivity {

using nlohmann::json;

namespace {

std::string text(std::string_view lang, std::string_view key) { return std::string(shell::localized_text(lang, key)); }

std::string fill_name(std::string_view lang, std::string_view key, const std::string& name) {
  return shell::fill_placeholders(shell::localized_text(lang, key), {{"name", name}});
}

// A missing field and one of another type both read as an empty string, so a malformed payload
// never throws here.
std::string string_field(const json& payload, std::string_view key) {
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Zero for a report that is no object and for a missing, fractional or negative count: -1 gives 0
// instead of wrapping to a huge unsigned number.
std::uint64_t count_field(const json& report, std::string_view key) {
  if (!report.is_object()) return 0;
  auto it = report.find(key);
  if (it == report.end() || !it->is_number_integer()) return 0;
  // Read unsigned first: a count above the signed 64-bit range would turn negative in the signed
  // read below and be lost as 0.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto value = it->get<std::int64_t>();
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// The file name of one saved path, whatever the system that wrote it.
std::string file_name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// What a node event says that its notice and the tray need, read from the
// typed event of the agent in this process or from the payload another
// process pushed; the notices are built from it alone.
struct NoticeFacts {
  enum class Kind : std::uint8_t { other, clipboard_received, transfer_failed, transfer_done };
  Kind kind = Kind::other;
  // Independent of kind: a "paired" event has kind other and raises no notice, yet still rebuilds
  // the tray.
  bool changes_devices = false;
  // The device id as text; name_of turns it into a name only when a notice is built.
  std::string peer;
  bool sending = false;  // a transfer this device sent
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> saved_paths;
};

// An unknown event name maps to other, which raises no notice and is no error.
NoticeFacts::Kind notice_kind(std::string_view name) {
  using Kind = NoticeFacts::Kind;
  if (name == "clipboard_received") return Kind::clipboard_received;
  if (name == "transfer_failed") return Kind::transfer_failed;
  if (name == "transfer_done") return Kind::transfer_done;
  return Kind::other;
}

// A pushed payload, read by the names it carries: the device under "peer"
// or else "from", whatever of the report is there.
NoticeFacts facts_of(const json& payload) {
  NoticeFacts facts;
  // The default facts lead to neither a notice nor a tray rebuild.
  if (!payload.is_object()) return facts;
  const std::string name = string_field(payload, "event");
  facts.kind = notice_kind(name);
  facts.changes_devices = changes_device_list(name);
  facts.peer = string_field(payload, "peer");
  // "from" counts only when "peer" is absent or no string; a "peer" that is an empty string stays
  // empty.
  if (!payload.contains("peer") || !payload["peer"].is_string()) facts.peer = string_field(payload, "from");
  auto incoming = payload.find("incoming");
  // Only an explicit false means sent. A missing or non-boolean "incoming" reads as a received
  // transfer, which also decides the switch and the buttons.
  facts.sending = incoming != payload.end() && incoming->is_boolean() && !incoming->get<bool>();
  // Without a report this is JSON null, which count_field answers with 0. The contains check comes
  // first because operator[] on a const object needs the key to exist.
  const json report = payload.contains("report") ? payload["report"] : json();
  facts.files = count_field(report, "files");
  facts.bytes = count_field(report, "bytes");
  if (report.is_object() && report.contains("saved_paths") && report["saved_paths"].is_array()) {
    for (const auto& p : report["saved_paths"]) {
      // Entries that are no strings are dropped, so the list can be shorter than the count in
      // "files".
      if (p.is_string()) facts.saved_paths.push_back(p.get<std::string>());
    }
  }
  return facts;
}

NoticeFacts facts_of(const node::NodeEvent& event) {
  using E = node::NodeEvent;
  using Kind = NoticeFacts::Kind;
  NoticeFacts facts;
  // At most one of these alternatives is held. For the rest kind stays other, and only
  // changes_devices can be set below.
  if (const auto* got = std::get_if<E::ClipboardReceived>(&event.value)) {
    facts.kind = Kind::clipboard_received;
    facts.peer = identity::encode_device_id(got->from);
  } else if (const auto* failed = std::get_if<E::TransferFailed>(&event.value)) {
    facts.kind = Kind::transfer_failed;
    facts.peer = identity::encode_device_id(failed->peer);
  } else if (const auto* done = std::get_if<E::TransferDone>(&event.value)) {
    facts.kind = Kind::transfer_done;
    facts.peer = identity::encode_device_id(done->peer);
    facts.sending = !done->incoming;
    facts.files = done->report.files;
    facts.bytes = done->report.bytes;
    for (std::string_view path : done->report.saved_paths) facts.saved_paths.emplace_back(path);
  }
  // The typed counterpart of the names in changes_device_list. An event added to one must be added
  // to the other, or the tray would follow it from only one of the two sources.
  facts.changes_devices =
      std::holds_alternative<E::Paired>(event.value) || std::holds_alternative<E::SessionUp>(event.value) ||
      std::holds_alternative<E::SessionDown>(event.value) || std::holds_alternative<E::DeviceState>(event.value);
  return facts;
}

DesktopNotification transfer_done(const NoticeFacts& facts, const shell::ShellPrefs& prefs, const std::string& name) {
  const auto& paths = facts.saved_paths;
  DesktopNotification n;
  n.title = fill_name(prefs.lang, facts.sending ? "sent" : "received", name);
  // Both numbers are checked because they are read separately: files = 3 with a single saved path
  // gets the count text, not the name of that one file.
  if (facts.files == 1 && paths.size() == 1) {
    // The escaped bytes are the middle dot in UTF-8, between the name and the size.
    n.body = file_name_of(paths[0]) + " \xC2\xB7 " + format_size(facts.bytes);
  } else {
    n.body = shell::fill_placeholders(shell::localized_text(prefs.lang, "nFiles"),
                                      {{"n", std::to_string(facts.files)}, {"size", format_size(facts.bytes)}});
  }
  // A sent transfer returns here, so its paths are never offered for opening or showing.
  if (facts.sending) {
    n.actions.push_back({"history", text(prefs.lang, "actHistory")});
    return n;
  }
  // One saved path of a safe type gets both buttons, several paths get only the second one, and
  // none leaves the notice without buttons. The path travels inside the action text, after the
  // prefix.
  if (paths.size() == 1 && platform::is_safe_to_open(paths[0])) {
    n.actions.push_back({"open:" + paths[0], text(prefs.lang, "actOpen")});
  }
  // The first path stands for the whole transfer.
  if (!paths.empty()) n.actions.push_back({"reveal:" + paths[0], text(prefs.lang, "actReveal")});
  return n;
}

std::optional<DesktopNotification> notification_of(const NoticeFacts& facts, const shell::ShellPrefs& prefs,
                                                   const DeviceNameOf& name_of) {
  using Kind = NoticeFacts::Kind;
  const std::string& lang = prefs.lang;
  switch (facts.kind) {
    case Kind::clipboard_received:
      if (!prefs.notify_clipboard) return std::nullopt;
      return DesktopNotification{fill_name(lang, "clipFrom", name_of(facts.peer)), text(lang, "clipBody"), {}};
    // A failure's notice names the device; the window's history says why in
    // words (the back end's error chain is no sentence to show on a desktop).
    case Kind::transfer_failed:
      if (!prefs.notify_failed) return std::nullopt;
      return DesktopNotification{text(lang, "failed"), name_of(facts.peer), {{"history", text(lang, "actHistory")}}};
    case Kind::transfer_done:
      // The direction picks the switch: notify_sent for a transfer this device sent,
      // notify_received for the other way.
      if (facts.sending ? !prefs.notify_sent : !prefs.notify_received) return std::nullopt;
      return transfer_done(facts, prefs, name_of(facts.peer));
    case Kind::other: return std::nullopt;
  }
  return std::nullopt;
}

// The tray comes before the window check: with the order reversed, a device paired while the
// window is in front would be missing from the tray. The preferences are asked for again at each
// event.
void notify_facts(const NodeEventNotifier& notifier, const NoticeFacts& facts) {
  if (facts.changes_devices) notifier.schedule_tray_rebuild();
  if (notifier.window_in_front()) return;
  if (auto notice = notification_of(facts, notifier.prefs(), notifier.name_of)) notifier.show(std::move(*notice));
}

}  // namespace

bool changes_device_list(std::string_view kind) {
  return kind == "paired" || kind == "session_up" || kind == "session_down" || kind == "device_state";
}

std::optional<DesktopNotification> node_event_notification(const json& payload, const shell::ShellPrefs& prefs,
                                                           const DeviceNameOf& name_of) {
  return notification_of(facts_of(payload), prefs, name_of);
}

std::optional<DesktopNotification> node_event_notification(const node::NodeEvent& event, const shell::ShellPrefs& prefs,
                                                           const DeviceNameOf& name_of) {
  return notification_of(facts_of(event), prefs, name_of);
}

// Event names other than these two are ignored, and the payload of "backend-changed" is not read.
void notify_node_event(const NodeEventNotifier& notifier, const std::string& event_name, const json& payload) {
  if (event_name == "backend-changed") {
    notify_backend_changed(notifier);
    return;
  }
  if (event_name == "node-event") notify_facts(notifier, facts_of(payload));
}

void notify_node_event(const NodeEventNotifier& notifier, const node::NodeEvent& event) {
  notify_facts(notifier, facts_of(event));
}

void notify_backend_changed(const NodeEventNotifier& notifier) { notifier.schedule_tray_rebuild(); }

DesktopNotification test_notification(std::string_view lang) {
  return {text(lang, "testTitle"), text(lang, "testBody"), {{"history", text(lang, "actHistory")}}};
}

// Success has neither body nor button. On failure the error only selects this notice, its text is
// not shown, and the button's action is "show" rather than "history".
DesktopNotification clipboard_share_notification(std::string_view lang, const std::string& name,
                                                 const std::optional<std::string>& error) {
  if (!error) return {fill_name(lang, "clipSent", name), "", {}};
  return {text(lang, "clipFailed"), name, {{"show", text(lang, "open")}}};
}

// Uses the same title text and history button as the notice of a failed transfer; the error
// parameter stays unnamed because its text is left out.
DesktopNotification picked_files_refused_notification(std::string_view lang, const std::string& name,
                                                      const std::string&) {
  return {text(lang, "failed"), name, {{"history", text(lang, "actHistory")}}};
}

}  // namespace vhb::productivity
