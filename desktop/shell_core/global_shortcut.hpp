#pragma once
// The global shortcut: the registration that makes the registered shortcut
// match the preferences, and the press handler. The system's side (grabbing
// a key combination, reporting its presses) is a GlobalShortcutService; the
// X11 one is global_shortcut_x11.hpp.
#include <boost/system/result.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell_core/shell_state.hpp"

namespace vhb::shell {

class GlobalShortcutService {
 public:
  virtual ~GlobalShortcutService() = default;
  // The system's refusal as its text (another program holds the combination).
  virtual boost::system::result<void, std::string> register_shortcut(const Shortcut& shortcut) = 0;
  virtual void unregister_shortcut(const Shortcut& shortcut) = 0;
};

inline constexpr std::string_view kShortcutTaken = "this shortcut is already used by another app";

// Unregisters what is registered, then registers the preferences' shortcut
// when it is enabled; Shell::shortcut holds what is registered afterwards.
// Fails with check_shortcut's text, or kShortcutTaken whatever the
// system's reason was (which is logged).
boost::system::result<void, std::string> register_global_shortcut(Shell& shell, GlobalShortcutService& service,
                                                                  const ShellPrefs& prefs);

// The start-up registration: a failure is logged ("global shortcut not
// registered") and the program goes on without a shortcut.
void register_global_shortcut_at_startup(Shell& shell, GlobalShortcutService& service);

// What a press does: without a target, ask the window for a device to send
// the clipboard to (a send request with no paths and clipboard true); with
// one, share the clipboard with that device straight away.
struct ShortcutActions {
  std::function<void()> pick_device_for_clipboard;
  std::function<void(const std::string& device_id)> share_clipboard;
};

enum class KeyState : std::uint8_t { pressed, released };

// The payload of the "shell-command" event, as JSON text: {"action", "device"},
// the device null when there is none ("open-device" names one; "history",
// "pair" and "palette" do not).
std::string shell_command_payload(std::string_view action, const std::optional<std::string>& device);

// A press of the registered shortcut acts; a release, or a shortcut that is
// not the registered one, does nothing.
void on_global_shortcut(Shell& shell, const Shortcut& fired, KeyState state, const ShortcutActions& actions);

}  // namespace vhb::shell
