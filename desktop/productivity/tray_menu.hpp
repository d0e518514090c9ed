#pragma once
// The tray's menu and tooltip as the back end's state makes them: the paired
// devices (connected first, then the most recently seen, then by name), each
// with its send and open items, then the application's own items. Bursts of
// changes are gathered into one rebuild 350 ms after the first.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rt/task.hpp"
#include "shell_core/shell_state.hpp"

namespace vhb::productivity {

inline constexpr std::chrono::milliseconds kTrayRebuildDelay{350};

struct TrayDeviceEntry {
  std::string device_id;
  std::string name;           // "?" without a display name
  std::uint64_t recency = 0;  // last_seen, else paired_at, else 0; only compared
  bool online = false;        // state exactly "CONNECTED"
  bool operator==(const TrayDeviceEntry&) const = default;
};

// The listed devices of a get_state reply's "devices", in the array's order:
// elements that are objects with a text info.device_id and are not blocked.
std::vector<TrayDeviceEntry> tray_device_entries(const nlohmann::json& devices);

// Online first, then larger recency, then the name's bytes; stable.
void sort_tray_entries(std::vector<TrayDeviceEntry>& entries);

struct TrayMenuItem {
  enum class Kind : std::uint8_t { item, separator, check, submenu };
  Kind kind = Kind::item;
  std::string id;
  std::string label;
  bool enabled = true;
  bool checked = false;
  std::vector<TrayMenuItem> children;
  bool operator==(const TrayMenuItem&) const = default;
};

struct TrayMenu {
  std::vector<TrayMenuItem> items;
  std::string tooltip;
  bool operator==(const TrayMenu&) const = default;
};

// The menu and tooltip for a get_state reply (anything else counts as no
// devices) in the UI language `lang`. `autostart` is the check mark, or
// none when the program's path is unknown (the item is then disabled).
TrayMenu tray_menu(const nlohmann::json& state, std::string_view lang, std::optional<bool> autostart);

// Keeps each device's display name for the notices (blocked ones too); a
// device without one leaves what is kept.
void remember_device_names(const nlohmann::json& state, shell::Shell& shell);

struct TrayRebuildHooks {
  // The back end's get_state reply, or none when it failed.
  std::function<rt::Task<std::optional<nlohmann::json>>()> get_state;
  std::function<std::optional<bool>()> autostart;
  // Puts the menu on the tray; false when there is no tray icon.
  std::function<bool(TrayMenu)> apply;
};

// Asks for a rebuild: the first request of a burst starts one, 350 ms later,
// on `io`; the others are served by it. From any thread.
void schedule_tray_rebuild(rt::Executor io, std::shared_ptr<shell::Shell> shell, TrayRebuildHooks hooks);

// The rebuild itself, as schedule_tray_rebuild starts it.
rt::Task<void> rebuild_tray_menu(std::shared_ptr<shell::Shell> shell, TrayRebuildHooks hooks);

// What a menu item's id asks for.
struct TrayCommand {
  enum class Kind : std::uint8_t { none, files, clip, open_device, show, pair, history, palette, autostart, quit };
  Kind kind = Kind::none;
  std::string device;
  bool operator==(const TrayCommand&) const = default;
};
TrayCommand tray_command(std::string_view id);

}  // namespace vhb::productivity
