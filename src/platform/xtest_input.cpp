#include "platform/xtest_input.hpp"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "codec/text.hpp"
#include "rt/oneshot.hpp"

namespace vhb::platform {

namespace {

constexpr std::string_view kInputThreadStopped = "the input thread has stopped";
constexpr std::string_view kDisplayLost = "the connection to the X display was lost";

// Xlib's own handler ends the process on any protocol error; the injection
// thread is the only Xlib user, so it notes the first error of a batch instead.
std::atomic<int> g_x_error{0};
int note_x_error(Display*, XErrorEvent* event) {
  int none = 0;
  g_x_error.compare_exchange_strong(none, event->error_code);
  return 0;
}

// Xlib's own handlers end the process when the connection to the server
// breaks (the user's session ended, the server restarted). Returning from both
// leaves the connection dead instead: later calls do nothing, and the batch in
// progress and every later one report the loss.
int ignore_io_error(Display*) { return 0; }
void note_display_lost(Display*, void* lost) { static_cast<std::atomic<bool>*>(lost)->store(true); }

constexpr unsigned kWheelUp = 4;
constexpr unsigned kWheelDown = 5;
constexpr unsigned kWheelLeft = 6;
constexpr unsigned kWheelRight = 7;

unsigned x_button(PointerButton b) {
  switch (b) {
    case PointerButton::left: return Button1;
    case PointerButton::middle: return Button2;
    case PointerButton::right: return Button3;
  }
  return Button1;
}

KeySym named_keysym(NamedKey key) {
  static constexpr KeySym kKeys[] = {
      XK_Return, XK_BackSpace, XK_Tab, XK_Escape, XK_space, XK_Delete, XK_Left, XK_Right, XK_Up,
      XK_Down,   XK_Home,      XK_End, XK_Prior,  XK_Next,  XK_F1,     XK_F2,   XK_F3,    XK_F4,
      XK_F5,     XK_F6,        XK_F7,  XK_F8,     XK_F9,    XK_F10,    XK_F11,  XK_F12,
  };
  return kKeys[static_cast<std::size_t>(key)];
}

KeySym media_keysym(MediaKey key) {
  switch (key) {
    case MediaKey::play_pause: return XF86XK_AudioPlay;
    case MediaKey::next: return XF86XK_AudioNext;
    case MediaKey::previous: return XF86XK_AudioPrev;
    case MediaKey::volume_up: return XF86XK_AudioRaiseVolume;
    case MediaKey::volume_down: return XF86XK_AudioLowerVolume;
    case MediaKey::mute: return XF86XK_AudioMute;
  }
  return NoSymbol;
}

// Latin-1 characters are their own keysyms; the rest of Unicode is offset.
KeySym char_keysym(char32_t ch) {
  if ((ch >= 0x20 && ch <= 0x7E) || (ch >= 0xA0 && ch <= 0xFF)) return ch;
  return 0x01000000 | ch;
}

}  // namespace

ScreenPoint move_to_target(std::uint16_t x, std::uint16_t y, long width, long height) {
  // A display that reports no size gets the common full-HD one.
  if (width <= 0 || height <= 0) {
    width = 1920;
    height = 1080;
  }
  return {static_cast<long>(x) * width / 10000, static_cast<long>(y) * height / 10000};
}

struct XTestDisplay::State {
  Display* display = nullptr;
  std::atomic<bool> lost{false};
  std::set<unsigned> held_buttons;
  std::vector<KeyCode> spares;
  std::set<KeyCode> bound;
  std::size_t next_spare = 0;
};

namespace {

// The steps of one action, on the thread that owns the connection.
class Injector {
 public:
  explicit Injector(XTestDisplay::State& s) : s_(s), display_(s.display) {}

  void apply(const InputAction::Move& m) { XTestFakeRelativeMotionEvent(display_, m.dx, m.dy, CurrentTime); }
  void apply(const InputAction::MoveTo& m) {
    const int screen = DefaultScreen(display_);
    const auto [x, y] = move_to_target(m.x, m.y, DisplayWidth(display_, screen), DisplayHeight(display_, screen));
    XTestFakeMotionEvent(display_, screen, static_cast<int>(x), static_cast<int>(y), CurrentTime);
  }
  void apply(const InputAction::Button& b) {
    const unsigned button = x_button(b.button);
    XTestFakeButtonEvent(display_, button, b.down ? True : False, CurrentTime);
    if (b.down) {
      s_.held_buttons.insert(button);
    } else {
      s_.held_buttons.erase(button);
    }
  }
  void apply(const InputAction::Click& c) { click(x_button(c.button), 1); }
  void apply(const InputAction::Scroll& s) {
    click(s.dy < 0 ? kWheelUp : kWheelDown, static_cast<unsigned>(s.dy < 0 ? -s.dy : s.dy));
    click(s.dx < 0 ? kWheelLeft : kWheelRight, static_cast<unsigned>(s.dx < 0 ? -s.dx : s.dx));
  }
  void apply(const InputAction::Text& t) {
    for (const char32_t ch : codec::decode_utf8(t.text)) tap(char_keysym(ch), {});
  }
  void apply(const InputAction::Key& k) { tap(named_keysym(k.key), {}); }
  void apply(const InputAction::Chord& c) {
    std::vector<KeySym> modifiers;
    if (c.ctrl) modifiers.push_back(XK_Control_L);
    if (c.alt) modifiers.push_back(XK_Alt_L);
    if (c.shift) modifiers.push_back(XK_Shift_L);
    if (c.meta) modifiers.push_back(XK_Super_L);
    // The named key wins over the character; with neither nothing is pressed.
    if (c.key) {
      tap(named_keysym(*c.key), modifiers);
    } else if (c.ch) {
      tap(char_keysym(*c.ch), modifiers);
    }
  }
  void apply(const InputAction::Media& m) {
    if (const KeySym sym = media_keysym(m.key); sym != NoSymbol) tap(sym, {});
  }

  void release_all() {
    for (const unsigned button : s_.held_buttons) XTestFakeButtonEvent(display_, button, False, CurrentTime);
    s_.held_buttons.clear();
    restore_spares();
    XSync(display_, False);
  }

  void restore_spares() {
    for (const KeyCode code : s_.bound) {
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(display_, code, 2, none, 1);
    }
    s_.bound.clear();
  }

 private:
  void click(unsigned button, unsigned times) {
    for (unsigned i = 0; i < times; ++i) {
      XTestFakeButtonEvent(display_, button, True, CurrentTime);
      XTestFakeButtonEvent(display_, button, False, CurrentTime);
    }
  }

  void key(KeyCode code, bool down) { XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime); }

  // The keycode that gives `sym`, and whether it needs shift; a spare keycode
  // is bound to it when the keymap has none.
  std::pair<KeyCode, bool> keycode_for(KeySym sym) {
    if (const KeyCode code = XKeysymToKeycode(display_, sym); code != 0) {
      int per_code = 0;
      KeySym* syms = XGetKeyboardMapping(display_, code, 1, &per_code);
      const bool shifted = syms && per_code > 1 && syms[0] != sym && syms[1] == sym;
      if (syms) XFree(syms);
      return {code, shifted};
    }
    return {bind_spare(sym), false};
  }

  // The spare keycodes keep their binding until release, so that a client
  // reading its events late still finds the character; when every spare is
  // taken the one bound longest ago is bound again.
  KeyCode bind_spare(KeySym sym) {
    if (s_.spares.empty()) find_spares();
    if (s_.spares.empty()) return 0;
    const KeyCode code = s_.spares[s_.next_spare % s_.spares.size()];
    ++s_.next_spare;
    KeySym both[2] = {sym, sym};
    XChangeKeyboardMapping(display_, code, 2, both, 1);
    s_.bound.insert(code);
    XSync(display_, False);
    return code;
  }

  void find_spares() {
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    int per_code = 0;
    KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
    if (!syms) return;
    for (int code = max_code; code >= min_code && s_.spares.size() < 8; --code) {
      bool empty = true;
      for (int i = 0; i < per_code; ++i) empty = empty && syms[(code - min_code) * per_code + i] == NoSymbol;
      if (empty) s_.spares.push_back(static_cast<KeyCode>(code));
    }
    XFree(syms);
  }

  // Presses `sym` while the modifiers are held, then lets go of all in reverse.
  void tap(KeySym sym, const std::vector<KeySym>& modifiers) {
    if (sym == NoSymbol) return;
    const auto [code, shifted] = keycode_for(sym);
    if (code == 0) return;
    std::vector<KeyCode> held;
    for (const KeySym m : modifiers) {
      if (const KeyCode mc = XKeysymToKeycode(display_, m); mc != 0) held.push_back(mc);
    }
    const bool has_shift = std::find(modifiers.begin(), modifiers.end(), XK_Shift_L) != modifiers.end();
    if (shifted && !has_shift) {
      if (const KeyCode sc = XKeysymToKeycode(display_, XK_Shift_L); sc != 0) held.push_back(sc);
    }
    for (const KeyCode mc : held) key(mc, true);
    key(code, true);
    key(code, false);
    for (auto it = held.rbegin(); it != held.rend(); ++it) key(*it, false);
  }

  XTestDisplay::State& s_;
  Display* display_;
};

}  // namespace

std::unique_ptr<XTestDisplay> XTestDisplay::open(const std::string& display) {
  Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!dpy) return nullptr;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  XSetErrorHandler(note_x_error);
  XSetIOErrorHandler(ignore_io_error);
  if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->display = dpy;
  XSetIOErrorExitHandler(dpy, note_display_lost, &state->lost);
  return std::unique_ptr<XTestDisplay>(new XTestDisplay(std::move(state)));
}

XTestDisplay::XTestDisplay(std::unique_ptr<State> state) : s_(std::move(state)) {}

XTestDisplay::~XTestDisplay() {
  // After a broken connection only the close is left to do.
  if (!s_->lost) Injector(*s_).restore_spares();
  XCloseDisplay(s_->display);
}

bool XTestDisplay::connected() const { return !s_->lost; }

XTestDisplay::Result XTestDisplay::apply(const InputAction& action) {
  if (s_->lost) return Result(boost::system::in_place_error, std::string(kDisplayLost));
  g_x_error = 0;
  Injector injector(*s_);
  std::visit([&injector](const auto& a) { injector.apply(a); }, action.value);
  // Each action is checked on its own, so that a batch stops at the one the
  // display refused.
  XSync(s_->display, False);
  if (s_->lost) return Result(boost::system::in_place_error, std::string(kDisplayLost));
  const int error = g_x_error.exchange(0);
  if (error == 0) return {};
  char text[128] = {};
  XGetErrorText(s_->display, error, text, sizeof text - 1);
  return Result(boost::system::in_place_error, "the display refused the input: " + std::string(text));
}

XTestDisplay::Result XTestDisplay::perform(const std::vector<InputAction>& actions) {
  for (const auto& action : actions) {
    if (auto applied = apply(action); !applied) return applied;
  }
  if (s_->lost) return Result(boost::system::in_place_error, std::string(kDisplayLost));
  return {};
}

void XTestDisplay::release_all() {
  if (!s_->lost) Injector(*s_).release_all();
}

class XTestInput::Worker {
 public:
  explicit Worker(std::unique_ptr<XTestDisplay> display) : display_(std::move(display)), thread_([this] { run(); }) {}
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  // Runs `job` on the injection thread, after the jobs handed over before it.
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

  // The empty text on success, else what the display refused.
  std::string perform(const std::vector<InputAction>& actions) {
    auto done = display_->perform(actions);
    return done ? std::string() : done.error();
  }

  bool connected() const { return display_->connected(); }
  void release_all() { display_->release_all(); }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) break;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
    // The connection ends on the thread that used it: after a broken
    // connection, Xlib's lock may not be taken from another thread.
    display_.reset();
  }

  std::unique_ptr<XTestDisplay> display_;

  // The network thread hands jobs over and the destructor asks for the stop,
  // while the injection thread takes them.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

std::unique_ptr<XTestInput> XTestInput::open(const std::string& display) {
  auto opened = XTestDisplay::open(display);
  if (!opened) return nullptr;
  return std::unique_ptr<XTestInput>(new XTestInput(std::make_unique<Worker>(std::move(opened))));
}

XTestInput::XTestInput(std::unique_ptr<Worker> worker) : worker_(std::move(worker)) {}
XTestInput::~XTestInput() = default;

bool XTestInput::connected() const { return worker_->connected(); }

rt::Task<boost::system::result<void, std::string>> XTestInput::inject(std::vector<InputAction> actions) {
  using Result = boost::system::result<void, std::string>;
  auto channel = rt::oneshot<std::string>();
  auto sender = std::make_shared<rt::OneshotSender<std::string>>(std::move(channel.first));
  worker_->post(
      [worker = worker_.get(), actions = std::move(actions), sender] { (void)sender->send(worker->perform(actions)); });
  auto answered = co_await channel.second.recv();
  if (!answered) co_return Result(boost::system::in_place_error, std::string(kInputThreadStopped));
  if (!answered->empty()) co_return Result(boost::system::in_place_error, std::move(*answered));
  co_return Result();
}

rt::Task<void> XTestInput::release() {
  auto channel = rt::oneshot<bool>();
  auto sender = std::make_shared<rt::OneshotSender<bool>>(std::move(channel.first));
  worker_->post([worker = worker_.get(), sender] {
    worker->release_all();
    (void)sender->send(true);
  });
  (void)co_await channel.second.recv();
}

}  // namespace vhb::platform
