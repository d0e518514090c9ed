#include "shell/global_shortcut_x11.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/close_on_exec.hpp"

namespace vhb::shell {

namespace {

// The error trap: Xlib reports a refused grab asynchronously, through the
// process-wide error handler. While a registration waits for the server's
// answer, errors of our connection are recorded; every other connection's
// (the toolkit's) still reach the handler that was installed before.
std::mutex g_trap_mutex;
Display* g_trapped_display = nullptr;
int g_trapped_error = 0;
XErrorHandler g_previous_handler = nullptr;

int trap_handler(Display* display, XErrorEvent* event) {
  if (display == g_trapped_display) {
    if (g_trapped_error == 0) g_trapped_error = event->error_code;
    return 0;
  }
  return g_previous_handler != nullptr ? g_previous_handler(display, event) : 0;
}

// Runs `requests`, waits for the server to answer them all, and gives the
// first X error code they caused (0 for none).
template <class Requests>
int with_error_trap(Display* display, Requests&& requests) {
  std::lock_guard trap(g_trap_mutex);
  g_trapped_display = display;
  g_trapped_error = 0;
  g_previous_handler = XSetErrorHandler(trap_handler);
  requests();
  XSync(display, 0);
  XSetErrorHandler(g_previous_handler);
  g_trapped_display = nullptr;
  return g_trapped_error;
}

unsigned x_modifiers(std::uint8_t modifiers) {
  unsigned mask = 0;
  if (modifiers & kModCtrl) mask |= ControlMask;
  if (modifiers & kModAlt) mask |= Mod1Mask;
  if (modifiers & kModShift) mask |= ShiftMask;
  if (modifiers & kModSuper) mask |= Mod4Mask;
  return mask;
}

// The modifier bit that Num Lock sets on this server's keymap (Mod2 on most).
unsigned num_lock_mask(Display* display) {
  unsigned mask = 0;
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  if (XModifierKeymap* map = XGetModifierMapping(display)) {
    for (int mod = 0; mod < 8; ++mod)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (num_lock != 0 && map->modifiermap[mod * map->max_keypermod + k] == num_lock) mask = 1u << mod;
    XFreeModifiermap(map);
  }
  return mask;
}

}  // namespace

struct X11GlobalShortcuts::State {
  Display* display = nullptr;
  Window root = 0;
  unsigned num_lock = 0;
  int wake = -1;
  std::atomic<bool> stopping{false};
  OnShortcut on_shortcut;
  std::mutex mutex;  // every Xlib call on `display`
  struct Grab {
    Shortcut shortcut;
    KeyCode keycode;
    unsigned modifiers;
  };
  std::vector<Grab> grabs;
  std::set<KeyCode> held;  // grabbed keys down now: their repeats are no presses
  std::thread thread;

  // The sync of a registration may have queued events that no longer wake the poll.
  void wake_thread() {
    const std::uint64_t one = 1;
    (void)::write(wake, &one, sizeof one);
  }

  std::array<unsigned, 4> lock_variants() const { return {0u, LockMask, num_lock, LockMask | num_lock}; }

  void run() {
    for (;;) {
      std::array<pollfd, 2> fds{{{ConnectionNumber(display), POLLIN, 0}, {wake, POLLIN, 0}}};
      {
        std::lock_guard lock(mutex);
        if (XPending(display) == 0) XFlush(display);
      }
      if (!pending()) ::poll(fds.data(), fds.size(), -1);
      if (stopping.load()) return;
      std::uint64_t wakes = 0;
      (void)::read(wake, &wakes, sizeof wakes);
      drain();
    }
  }
  bool pending() {
    std::lock_guard lock(mutex);
    return XPending(display) > 0;
  }
  void drain() {
    std::vector<std::pair<Shortcut, KeyState>> fired;
    {
      std::lock_guard lock(mutex);
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        const auto keycode = static_cast<KeyCode>(event.xkey.keycode);
        const unsigned mods =
            event.xkey.state & ~(LockMask | num_lock) & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
        for (const auto& grab : grabs) {
          if (grab.keycode != keycode || grab.modifiers != mods) continue;
          if (event.type == KeyPress) {
            if (held.insert(keycode).second) fired.emplace_back(grab.shortcut, KeyState::pressed);
          } else if (held.erase(keycode) != 0) {
            fired.emplace_back(grab.shortcut, KeyState::released);
          }
        }
        // A release with other modifiers still ends the hold.
        if (event.type == KeyRelease) held.erase(keycode);
      }
    }
    for (const auto& [shortcut, state] : fired)
      if (on_shortcut) on_shortcut(shortcut, state);
  }
};

boost::system::result<std::unique_ptr<X11GlobalShortcuts>, std::string> X11GlobalShortcuts::open(
    const std::string& display_name, OnShortcut on_shortcut) {
  using Opened = boost::system::result<std::unique_ptr<X11GlobalShortcuts>, std::string>;
  // The service's thread and the toolkit's share Xlib's process-wide state:
  // Xlib must lock it, which it does only when told before its first call.
  XInitThreads();
  auto state = std::make_unique<State>();
  state->display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (state->display == nullptr)
    return Opened(boost::system::in_place_error, "cannot open the X display " + display_name);
  // Every descriptor of ours is close-on-exec: the shell starts programs.
  (void)platform::set_close_on_exec(ConnectionNumber(state->display));
  state->root = DefaultRootWindow(state->display);
  state->num_lock = num_lock_mask(state->display);
  // Held keys then repeat as presses alone, with no release between them.
  Bool detectable = 0;
  XkbSetDetectableAutoRepeat(state->display, 1, &detectable);
  state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  state->on_shortcut = std::move(on_shortcut);
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->run(); });
  return Opened(boost::system::in_place_value,
                std::unique_ptr<X11GlobalShortcuts>(new X11GlobalShortcuts(std::move(state))));
}

X11GlobalShortcuts::X11GlobalShortcuts(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11GlobalShortcuts::~X11GlobalShortcuts() {
  state_->stopping.store(true);
  state_->wake_thread();
  state_->thread.join();
  XCloseDisplay(state_->display);
  ::close(state_->wake);
}

boost::system::result<void, std::string> X11GlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
  using Registered = boost::system::result<void, std::string>;
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  const KeySym keysym = XStringToKeysym(shortcut.keysym.c_str());
  const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(s.display, keysym);
  if (keycode == 0) return Registered(boost::system::in_place_error, "no key " + shortcut.key + " on this keyboard");
  const unsigned mods = x_modifiers(shortcut.modifiers);
  const int error = with_error_trap(s.display, [&] {
    for (const unsigned variant : s.lock_variants())
      XGrabKey(s.display, keycode, mods | variant, s.root, 0, GrabModeAsync, GrabModeAsync);
  });
  if (error != 0) {
    // Some variants may have been granted: give them back.
    with_error_trap(s.display, [&] {
      for (const unsigned variant : s.lock_variants()) XUngrabKey(s.display, keycode, mods | variant, s.root);
    });
    std::array<char, 128> text{};
    XGetErrorText(s.display, error, text.data(), static_cast<int>(text.size()));
    return Registered(boost::system::in_place_error, std::string(text.data()));
  }
  s.grabs.push_back({shortcut, keycode, mods});
  s.wake_thread();
  return {};
}

void X11GlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  for (auto it = s.grabs.begin(); it != s.grabs.end();) {
    if (!(it->shortcut == shortcut)) {
      ++it;
      continue;
    }
    const auto keycode = it->keycode;
    const auto mods = it->modifiers;
    with_error_trap(s.display, [&] {
      for (const unsigned variant : s.lock_variants()) XUngrabKey(s.display, keycode, mods | variant, s.root);
    });
    s.held.erase(keycode);
    it = s.grabs.erase(it);
  }
  s.wake_thread();
}

}  // namespace vhb::shell

#include "platform/x11_undef.hpp"
