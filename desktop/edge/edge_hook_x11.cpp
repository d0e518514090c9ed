#include "edge/edge_hook_x11.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <unistd.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "codec/text.hpp"

namespace vhb::edge {

namespace {

// The evdev code of an X keycode: X numbers keys from 8.
constexpr std::uint32_t kKeycodeOffset = 8;

std::optional<std::string> produced_text(Display* dpy, unsigned int keycode) {
  XkbStateRec state;
  if (XkbGetState(dpy, XkbUseCoreKbd, &state) != Success) return std::nullopt;
  // The keysym the key gives under the modifiers and group held now.
  XKeyEvent key{};
  key.type = KeyPress;
  key.display = dpy;
  key.keycode = keycode;
  key.state = state.mods | (static_cast<unsigned int>(state.group) << 13);
  KeySym keysym = NoSymbol;
  char ignored[8];
  XLookupString(&key, ignored, sizeof(ignored), &keysym, nullptr);
  if (keysym == NoSymbol) return std::nullopt;
  char32_t cp = 0;
  if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) {
    cp = static_cast<char32_t>(keysym);
  } else if ((keysym & 0xff000000) == 0x01000000) {
    cp = static_cast<char32_t>(keysym & 0x00ffffff);
  } else if (keysym == 0x20ac) {
    cp = U'€';
  } else {
    return std::nullopt;
  }
  std::string text;
  codec::append_utf8(text, cp);
  return text;
}

// The hook's own connection, whose loss must not end the program: Xlib's
// default handler exits, so ours returns for it and leaves every other
// connection to the handler that was there before.
std::atomic<Display*> hook_display{nullptr};
XIOErrorHandler previous_io_handler = nullptr;

int on_io_error(Display* dpy) {
  if (dpy == hook_display.load()) return 0;
  return previous_io_handler ? previous_io_handler(dpy) : 0;
}

std::optional<HookEvent> button_event(unsigned int button, bool press) {
  switch (button) {
    case 1: return press ? HookEvent{ButtonDown{Button::left}} : HookEvent{ButtonUp{Button::left}};
    case 2: return press ? HookEvent{ButtonDown{Button::middle}} : HookEvent{ButtonUp{Button::middle}};
    case 3: return press ? HookEvent{ButtonDown{Button::right}} : HookEvent{ButtonUp{Button::right}};
    // The wheel's notches come as buttons 4 to 7; only their presses count.
    case 4: return press ? std::optional<HookEvent>(Wheel{0, 1}) : std::nullopt;
    case 5: return press ? std::optional<HookEvent>(Wheel{0, -1}) : std::nullopt;
    case 6: return press ? std::optional<HookEvent>(Wheel{-1, 0}) : std::nullopt;
    case 7: return press ? std::optional<HookEvent>(Wheel{1, 0}) : std::nullopt;
    default: return press ? HookEvent{ButtonDown{Button::other}} : HookEvent{ButtonUp{Button::other}};
  }
}

std::optional<HookEvent> raw_event(Display* dpy, XEvent& ev, int opcode, Window root) {
  if (ev.type != GenericEvent || ev.xcookie.extension != opcode || !XGetEventData(dpy, &ev.xcookie))
    return std::nullopt;
  auto* raw = static_cast<XIRawEvent*>(ev.xcookie.data);
  std::optional<HookEvent> hooked;
  switch (ev.xcookie.evtype) {
    case XI_RawKeyPress:
      hooked = KeyDown{static_cast<std::uint32_t>(raw->detail) - kKeycodeOffset,
                       produced_text(dpy, static_cast<unsigned int>(raw->detail))};
      break;
    case XI_RawKeyRelease: hooked = KeyUp{static_cast<std::uint32_t>(raw->detail) - kKeycodeOffset}; break;
    case XI_RawButtonPress:
    case XI_RawButtonRelease:
      hooked = button_event(static_cast<unsigned int>(raw->detail), ev.xcookie.evtype == XI_RawButtonPress);
      break;
    case XI_RawMotion: {
      Window r, child;
      int x = 0, y = 0, wx = 0, wy = 0;
      unsigned int buttons = 0;
      if (XQueryPointer(dpy, root, &r, &child, &x, &y, &wx, &wy, &buttons)) hooked = PointerMove{double(x), double(y)};
      break;
    }
    default: break;
  }
  XFreeEventData(dpy, &ev.xcookie);
  return hooked;
}

std::optional<HookEvent> core_event(Display* dpy, const XEvent& ev) {
  switch (ev.type) {
    case KeyPress: return KeyDown{ev.xkey.keycode - kKeycodeOffset, produced_text(dpy, ev.xkey.keycode)};
    case KeyRelease: return KeyUp{ev.xkey.keycode - kKeycodeOffset};
    case ButtonPress:
    case ButtonRelease: return button_event(ev.xbutton.button, ev.type == ButtonPress);
    case MotionNotify: return PointerMove{double(ev.xmotion.x_root), double(ev.xmotion.y_root)};
    default: return std::nullopt;
  }
}

class X11Desktop final : public EdgePlatform {
 public:
  explicit X11Desktop(std::string display) : display_(std::move(display)) {}
  ~X11Desktop() override { stop_edge_hook(); }
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  boost::system::result<MonitorLayout, std::string> list_monitors() override {
    Display* dpy = open();
    if (!dpy) return std::string("no display found");
    std::vector<Monitor> monitors;
    int n = 0;
    if (XRRMonitorInfo* info = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &n)) {
      for (int i = 0; i < n; ++i)
        monitors.push_back({info[i].x, info[i].y, info[i].width, info[i].height, info[i].primary != 0});
      XRRFreeMonitors(info);
    }
    XCloseDisplay(dpy);
    return layout_of(monitors);
  }

  boost::system::result<void, std::string> ensure_edge_hook(HookSlot& slot) override {
    std::call_once(started_, [&] { hook_result_ = start_hook(slot); });
    if (!hook_result_) return hook_result_.error();
    return {};
  }

  void warp_pointer(Point to) override {
    std::lock_guard lock(warp_mutex_);
    if (!warp_display_) warp_display_ = open();
    if (!warp_display_) return;
    XWarpPointer(warp_display_, None, DefaultRootWindow(warp_display_), 0, 0, 0, 0, to.x, to.y);
    XFlush(warp_display_);
  }

  void stop_edge_hook() override {
    stopping_.store(true);
    if (hook_thread_.joinable() && hook_thread_.get_id() != std::this_thread::get_id()) hook_thread_.join();
  }

 private:
  Display* open() const { return XOpenDisplay(display_.empty() ? nullptr : display_.c_str()); }

  // The failure text, none when the hook runs (or said nothing in time).
  boost::system::result<void, std::string> start_hook(HookSlot& slot) {
    auto report = std::make_shared<std::promise<std::string>>();
    auto reported = report->get_future();
    std::string display = display_;
    try {
      hook_thread_ = std::thread([this, display, &slot, report] {
        pthread_setname_np(pthread_self(), "vhb-edge-hook");
        hook_thread(display, slot, *report, stopping_);
      });
    } catch (const std::system_error& e) {
      return std::string(e.what());
    }
    if (reported.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready) {
      std::string text = reported.get();
      if (!text.empty()) return text;
    }
    return {};
  }

  // Asks for the raw key, button and motion events of every master device
  // on the root window; the failure text, empty when they come. `opcode` is
  // the extension's, which the raw events carry.
  static std::string select_raw_events(Display* dpy, Window root, int& opcode) {
    int event = 0, error = 0;
    int major = 2, minor = 2;
    if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(dpy, &major, &minor) != Success) {
      return "could not install the input hook: keyboard: no XInput 2.2";
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int type : {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion})
      XISetMask(bits, type);
    XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
    if (XISelectEvents(dpy, root, &mask, 1) != Success) {
      return "could not install the input hook: mouse: raw events refused";
    }
    XSync(dpy, False);
    return {};
  }

  // Hands one X event to the hook and moves the pointer where the answer,
  // or the crossing's park point, says.
  static void hand_on(Display* dpy, XEvent& ev, HookSlot& slot, bool grabbed, int opcode, Window root) {
    // Unheld, the raw events show everything; while the grab is held they
    // stop and the grab's own events come instead.
    std::optional<HookEvent> hooked = grabbed ? core_event(dpy, ev) : raw_event(dpy, ev, opcode, root);
    if (!hooked) return;
    HookAnswer answer = edge_hook_callback(slot, *hooked);
    std::optional<Point> park;
    {
      std::lock_guard lock(slot.mutex);
      if (slot.state && slot.state->geometry.active) park = slot.state->park;
    }
    // X moves the pointer whatever we answer: a movement forwarded to the
    // other PC is taken back to the park point.
    std::optional<Point> to = answer.warp;
    if (!to && park && std::holds_alternative<PointerMove>(*hooked)) {
      const auto& m = std::get<PointerMove>(*hooked);
      if (Point{int(m.x), int(m.y)} != *park) to = park;
    }
    if (to) XWarpPointer(dpy, None, root, 0, 0, 0, 0, to->x, to->y);
  }

  // Takes the pointer and keyboard while a crossing is on the other PC and
  // lets go of them once it is back; whether they are held now.
  static bool follow_crossing(Display* dpy, Window root, HookSlot& slot, bool grabbed) {
    bool remote = false;
    {
      std::lock_guard lock(slot.mutex);
      remote = slot.state && slot.state->geometry.active;
    }
    if (remote && !grabbed) {
      XGrabPointer(dpy, root, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                   GrabModeAsync, None, None, CurrentTime);
      XGrabKeyboard(dpy, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
      return true;
    }
    if (!remote && grabbed) {
      XUngrabKeyboard(dpy, CurrentTime);
      XUngrabPointer(dpy, CurrentTime);
      return false;
    }
    return grabbed;
  }

  // Runs until stop_edge_hook, or until the display goes away: that ends the
  // hook, not the program (Xlib's exit handler returns, and the connection
  // is marked broken).
  static void hook_thread(const std::string& name, HookSlot& slot, std::promise<std::string>& report,
                          const std::atomic<bool>& stopping) {
    Display* dpy = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!dpy) return report.set_value("could not install the input hook: keyboard: no X11 display");
    hook_display = dpy;
    if (const XIOErrorHandler previous = XSetIOErrorHandler(on_io_error); previous != on_io_error) {
      previous_io_handler = previous;
    }
    std::atomic<bool> lost{false};
    XSetIOErrorExitHandler(
        dpy, [](Display*, void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }, &lost);
    int opcode = 0;
    const Window root = DefaultRootWindow(dpy);
    if (const std::string failed = select_raw_events(dpy, root, opcode); !failed.empty()) {
      XCloseDisplay(dpy);
      return report.set_value(failed);
    }
    report.set_value({});
    bool grabbed = false;
    while (!stopping.load() && !lost.load()) {
      // Wakes at least every 50 ms so that a crossing stopped elsewhere lets
      // go of its grab, and a stop is seen.
      if (!XPending(dpy)) {
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        poll(&fd, 1, 50);
      }
      while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        hand_on(dpy, ev, slot, grabbed, opcode, root);
      }
      grabbed = follow_crossing(dpy, root, slot, grabbed);
      XFlush(dpy);
    }
    if (grabbed && !lost.load()) {
      XUngrabKeyboard(dpy, CurrentTime);
      XUngrabPointer(dpy, CurrentTime);
    }
    // A broken connection closes too: Xlib marks it and frees what it holds.
    XCloseDisplay(dpy);
    Display* ours = dpy;
    hook_display.compare_exchange_strong(ours, nullptr);
  }

  std::string display_;
  std::once_flag started_;
  boost::system::result<void, std::string> hook_result_;
  std::mutex warp_mutex_;
  Display* warp_display_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::thread hook_thread_;
};

}  // namespace

std::shared_ptr<EdgePlatform> x11_edge_platform(std::string display) {
  return std::make_shared<X11Desktop>(std::move(display));
}

}  // namespace vhb::edge
