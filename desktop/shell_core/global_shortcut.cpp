/*
 * Keeps the system's registration of the shortcut in step with the preferences and turns its
 * presses into clipboard actions. The slot in Shell, guarded by the shortcut mutex, links the two
 * halves: registration fills it, and a press counts only if it equals what the slot holds.
 */
#include "shell_core/global_shortcut.hpp"

#include "codec/json_writer.hpp"
#include "log/log.hpp"

namespace vhb::shell {

namespace {
constexpr std::string_view kShortcutLogTarget = "vhb_desktop_lib::productivity";
}

boost::system::result<void, std::string> register_global_shortcut(Shell& shell, GlobalShortcutService& service,
                                                                  const ShellPrefs& prefs) {
  using Registered = boost::system::result<void, std::string>;
  // Held across the service calls so that the slot and the system change together. The mutex is
  // not recursive, so a service must not report a press on the same thread from inside these
  // calls.
  std::lock_guard lock(shell.shortcut_mutex());
  auto& slot = shell.shortcut_locked();
  // Clearing the slot first means that each early return below leaves it empty, which
  // shortcut_active() reports as false.
  if (auto previous = std::exchange(slot, std::nullopt)) service.unregister_shortcut(*previous);
  if (!prefs.shortcut_enabled) return {};
  auto parsed = check_shortcut(prefs.shortcut);
  if (!parsed) return Registered(boost::system::in_place_error, parsed.error());
  if (auto done = service.register_shortcut(*parsed); !done) {
    VHB_LOG_WARN(kShortcutLogTarget, "global shortcut unavailable", log::field("error", done.error()),
                 log::field("shortcut", prefs.shortcut));
    return Registered(boost::system::in_place_error, std::string(kShortcutTaken));
  }
  slot = std::move(*parsed);
  return {};
}

void register_global_shortcut_at_startup(Shell& shell, GlobalShortcutService& service) {
  if (auto registered = register_global_shortcut(shell, service, shell.prefs()); !registered)
    VHB_LOG_WARN(kShortcutLogTarget, "global shortcut not registered", log::field("error", registered.error()));
}

std::string shell_command_payload(std::string_view action, const std::optional<std::string>& device) {
  std::string out;
  codec::JsonWriter w(out);
  w.begin_map(2);
  w.key("action");
  w.text(action);
  w.key("device");
  if (device) {
    w.text(*device);
  } else {
    w.null();
  }
  w.end_map();
  return out;
}

void on_global_shortcut(Shell& shell, const Shortcut& fired, KeyState state, const ShortcutActions& actions) {
  if (state != KeyState::pressed) return;
  {
    std::lock_guard lock(shell.shortcut_mutex());
    const auto& registered = shell.shortcut_locked();
    if (!registered || !(*registered == fired)) return;
  }
  // The lock is released by now, so an action may register a shortcut again without deadlock.
  const ShellPrefs prefs = shell.prefs();
  if (!prefs.shortcut_target) {
    if (actions.pick_device_for_clipboard) actions.pick_device_for_clipboard();
  } else if (actions.share_clipboard) {
    actions.share_clipboard(*prefs.shortcut_target);
  }
}

}  // namespace vhb::shell
