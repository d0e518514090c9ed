#pragma once
// The global-shortcut service on X11: passive key grabs on the root window
// through a connection of its own, with a thread that reads its events. Kept
// apart so that only what grabs keys links Xlib, and no Xlib header leaks.
#include <boost/system/result.hpp>

#include <functional>
#include <memory>
#include <string>

#include "shell_core/global_shortcut.hpp"

namespace vhb::shell {

class X11GlobalShortcuts final : public GlobalShortcutService {
 public:
  // Called on the service's own thread for each press and release of a
  // grabbed shortcut; the key repeats of a held combination are no presses.
  using OnShortcut = std::function<void(const Shortcut& shortcut, KeyState state)>;

  // Connects to `display` (the DISPLAY variable when empty) and starts the
  // event thread; fails with the reason when there is no X server. It makes
  // Xlib thread-safe, so it comes before any other use of Xlib (the window's).
  static boost::system::result<std::unique_ptr<X11GlobalShortcuts>, std::string> open(const std::string& display,
                                                                                      OnShortcut on_shortcut);
  ~X11GlobalShortcuts() override;

  // Grabs the combination with and without Caps Lock and Num Lock; a grab
  // another client holds (BadAccess) fails and leaves nothing grabbed.
  boost::system::result<void, std::string> register_shortcut(const Shortcut& shortcut) override;
  void unregister_shortcut(const Shortcut& shortcut) override;

  struct State;

 private:
  explicit X11GlobalShortcuts(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vhb::shell
