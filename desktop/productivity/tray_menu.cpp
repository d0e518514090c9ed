/*
 * Turns the back end's state into the tray's menu and tooltip, turns a clicked item's id back into
 * a command, and limits how often the menu is rebuilt. A request claims a pending flag kept in the
 * Shell and spawns a task that waits, frees the flag, fetches the state, stores device names and
 * hands the new menu to a hook. JSON members are type-checked before they are read, so an odd
 * value drops an entry or falls back to a default. The ids written into the menu are the ones the
 * command parser reads, so both must change together.
 */
#include "productivity/tray_menu.hpp"

#include <algorithm>

#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "shell_core/shell_texts.hpp"

namespace vhb::productivity {

using nlohmann::json;

namespace {

std::optional<std::string> info_device_id(const json& device) {
  auto info = device.find("info");
  if (info == device.end() || !info->is_object()) return std::nullopt;
  auto id = info->find("device_id");
  if (id == info->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// Fractions, texts, null and negative numbers all give none. Unsigned values are read first, so
// those too large for a signed 64-bit integer stay intact. The signed branch is needed as well,
// because a JSON value built from a plain int is stored as signed even when it is positive.
std::optional<std::uint64_t> non_negative(const json& device, std::string_view key) {
  auto it = device.find(key);
  if (it == device.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto v = it->get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

// Returns a reference, either into `state` or to the static empty array, so the result must not be
// used after `state` is gone. The fallback is static so that its reference stays valid.
const json& devices_of(const json& state) {
  static const json none = json::array();
  if (!state.is_object()) return none;
  auto it = state.find("devices");
  return it != state.end() && it->is_array() ? *it : none;
}

bool is_connected(const json& device) {
  auto it = device.find("state");
  return it != device.end() && it->is_string() && it->get<std::string>() == "CONNECTED";
}

TrayMenuItem item(std::string id, std::string label, bool enabled = true) {
  TrayMenuItem out;
  out.id = std::move(id);
  out.label = std::move(label);
  out.enabled = enabled;
  return out;
}

TrayMenuItem separator() {
  TrayMenuItem out;
  out.kind = TrayMenuItem::Kind::separator;
  return out;
}

}  // namespace

std::vector<TrayDeviceEntry> tray_device_entries(const json& devices) {
  std::vector<TrayDeviceEntry> out;
  if (!devices.is_array()) return out;
  for (const auto& device : devices) {
    if (!device.is_object()) continue;
    auto id = info_device_id(device);
    if (!id) continue;
    // Only a boolean true hides the device; a number or a text in "blocked" leaves it listed.
    if (auto blocked = device.find("blocked");
        blocked != device.end() && blocked->is_boolean() && blocked->get<bool>()) {
      continue;
    }
    TrayDeviceEntry entry;
    entry.device_id = std::move(*id);
    auto name = device.find("display_name");
    entry.name = name != device.end() && name->is_string() ? name->get<std::string>() : "?";
    // The fallback depends on absence, not on zero: a last_seen of 0 is kept even if paired_at is
    // larger, while a null last_seen with paired_at 50 gives 50.
    entry.recency = non_negative(device, "last_seen").value_or(non_negative(device, "paired_at").value_or(0));
    entry.online = is_connected(device);
    out.push_back(std::move(entry));
  }
  return out;
}

void sort_tray_entries(std::vector<TrayDeviceEntry>& entries) {
  std::ranges::stable_sort(entries, [](const TrayDeviceEntry& a, const TrayDeviceEntry& b) {
    // When the two differ, `a` goes first exactly if it is the online one. Each later key is
    // compared only on a tie, which keeps the ordering consistent, as the sort requires.
    if (a.online != b.online) return a.online;
    if (a.recency != b.recency) return a.recency > b.recency;
    return a.name < b.name;
  });
}

TrayMenu tray_menu(const json& state, std::string_view lang, std::optional<bool> autostart) {
  const auto text = [lang](std::string_view key) { return std::string(shell::localized_text(lang, key)); };
  TrayMenu menu;
  menu.items.push_back(item("show", text("open")));
  menu.items.push_back(separator());
  menu.items.push_back(item("hdr", text("recent"), false));
  auto entries = tray_device_entries(devices_of(state));
  sort_tray_entries(entries);
  for (const auto& e : entries) {
    TrayMenuItem device;
    device.kind = TrayMenuItem::Kind::submenu;
    device.label =
        (e.online ? "\xE2\x97\x8F " : "\xE2\x97\x8B ") + e.name + " \xC2\xB7 " + text(e.online ? "online" : "offline");
    // The prefix before the colon selects the command and the rest is the device id, which
    // tray_command takes apart again.
    device.children = {item("files:" + e.device_id, text("sendFiles")), item("clip:" + e.device_id, text("sendClip")),
                       separator(), item("open:" + e.device_id, text("openDevice"))};
    menu.items.push_back(std::move(device));
  }
  // Tests the filtered entries, so the placeholder also appears when every known device is
  // blocked.
  if (entries.empty()) menu.items.push_back(item("none", text("noDevices"), false));
  menu.items.push_back(separator());
  menu.items.push_back(item("pair", text("pair")));
  menu.items.push_back(item("history", text("history")));
  menu.items.push_back(item("palette", text("palette")));
  menu.items.push_back(separator());
  TrayMenuItem start = item("autostart", text("autostart"), autostart.has_value());
  start.kind = TrayMenuItem::Kind::check;
  start.checked = autostart.value_or(false);
  menu.items.push_back(std::move(start));
  menu.items.push_back(item("quit", text("quit")));

  const auto& devices = devices_of(state);
  // Counts over the raw array instead of the entries, so blocked devices are included: two listed
  // online and one blocked but connected give 3.
  const auto connected = std::ranges::count_if(devices, [](const json& d) { return d.is_object() && is_connected(d); });
  menu.tooltip = connected > 0 ? shell::fill_placeholders(shell::localized_text(lang, "tooltipN"),
                                                          {{"n", std::to_string(connected)}})
                               : std::string("Vantler Hub");
  return menu;
}

void remember_device_names(const json& state, shell::Shell& shell) {
  for (const auto& device : devices_of(state)) {
    if (!device.is_object()) continue;
    auto id = info_device_id(device);
    auto name = device.find("display_name");
    if (id && name != device.end() && name->is_string()) shell.remember_device_name(*id, name->get<std::string>());
  }
}

// Both parameters are taken by value because the task runs on after its caller has returned. The
// coroutine frame keeps the shell and the hooks, with whatever they capture, alive across the
// waits.
rt::Task<void> rebuild_tray_menu(std::shared_ptr<shell::Shell> shell, TrayRebuildHooks hooks) {
  (void)co_await rt::sleep_for(kTrayRebuildDelay);
  // Requests from now on start another rebuild.
  shell->tray_rebuild_pending() = false;
  // The state is asked for only after the flag is cleared. In the other order, a change arriving
  // during the request would be absorbed by this rebuild although the reply might already be too
  // old to show it.
  auto asking = hooks.get_state();
  // A failed request becomes a null state, which gives a menu without devices and leaves the
  // remembered names untouched.
  const json state = (co_await std::move(asking)).value_or(json());
  remember_device_names(state, *shell);
  (void)hooks.apply(tray_menu(state, shell->ui_lang(), hooks.autostart()));
}

void schedule_tray_rebuild(rt::Executor io, std::shared_ptr<shell::Shell> shell, TrayRebuildHooks hooks) {
  // The exchange sets the flag and reads its old value in one atomic step, so of several threads
  // calling at once only the one that saw false spawns a rebuild.
  if (shell->tray_rebuild_pending().exchange(true)) return;
  rt::spawn(io, rebuild_tray_menu(std::move(shell), std::move(hooks)));
}

TrayCommand tray_command(std::string_view id) {
  using K = TrayCommand::Kind;
  // Splits at the first colon only, so a device id that contains a colon itself would come through
  // whole.
  if (const auto colon = id.find(':'); colon != std::string_view::npos) {
    const auto prefix = id.substr(0, colon);
    // Copied into a string because `id` is only a view and the command may outlive the text behind
    // it.
    const std::string device(id.substr(colon + 1));
    if (prefix == "files") return {K::files, device};
    if (prefix == "clip") return {K::clip, device};
    if (prefix == "open") return {K::open_device, device};
    return {};
  }
  if (id == "show") return {K::show, {}};
  if (id == "pair") return {K::pair, {}};
  if (id == "history") return {K::history, {}};
  if (id == "palette") return {K::palette, {}};
  if (id == "autostart") return {K::autostart, {}};
  if (id == "quit") return {K::quit, {}};
  return {};
}

}  // namespace vhb::productivity
