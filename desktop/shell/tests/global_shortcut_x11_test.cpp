#include "shell/global_shortcut_x11.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Xlib after GoogleTest: its macros (None, Bool) break GoogleTest's headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/tests/xvfb_server.hpp"
#include "testing/child_process.hpp"
#include "testing/paths.hpp"

namespace vhb::shell {
namespace {

using namespace std::chrono_literals;

// Presses and releases keys through XTest on a connection of its own.
class Keyboard {
 public:
  explicit Keyboard(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
  ~Keyboard() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  void key(KeySym keysym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), down ? 1 : 0, 0);
    XSync(display_, 0);
  }
  // The combination pressed, its key held past the server's repeat delay
  // (and pressed again while down), and released.
  void press_and_hold(KeySym key) {
    XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, 100, 20);
    XAutoRepeatOn(display_);
    this->key(XK_Control_L, true);
    this->key(XK_Shift_L, true);
    for (int i = 0; i < 3; ++i) this->key(key, true);
    std::this_thread::sleep_for(250ms);
    this->key(key, false);
    this->key(XK_Shift_L, false);
    this->key(XK_Control_L, false);
  }
  void tap(KeySym key) {
    this->key(key, true);
    this->key(key, false);
  }

 private:
  Display* display_;
};

// The press handler wired as the desktop wires it: a press without a
// target asks the window for a device to send the clipboard to.
class GlobalShortcutX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb.name().empty());
    auto opened = X11GlobalShortcuts::open(xvfb.name(), [this](const Shortcut& fired, KeyState state) {
      on_global_shortcut(shell, fired, state, actions);
    });
    ASSERT_TRUE(opened) << opened.error();
    service = std::move(*opened);
  }
  void TearDown() override { service.reset(); }

  // Waits until `n` send requests arrived (or 5 s passed); then how many did.
  std::size_t wait_for_requests(std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 5s, [&] { return requests.size() >= n; });
    return requests.size();
  }

  testing::XvfbServer xvfb;
  Shell shell{"/nonexistent/desktop-shell.json", default_shell_prefs("en")};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> requests;  // each send request's JSON
  ShortcutActions actions{[this] {
                            std::lock_guard lock(mutex);
                            requests.emplace_back(R"({"paths":[],"clipboard":true})");
                            changed.notify_all();
                          },
                          {}};
  std::unique_ptr<X11GlobalShortcuts> service;
};

TEST_F(GlobalShortcutX11, ACombinationAnotherClientHoldsIsRefused) {
  testing::ChildProcess holder({"/usr/bin/python3", testing::source_file("desktop/shell/tests/grab_holder.py").string(),
                                xvfb.name(), "b", std::to_string(ControlMask | ShiftMask)});
  ASSERT_EQ(holder.read_line(10s), "ready");
  auto refused = register_global_shortcut(shell, *service, shell.prefs());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "this shortcut is already used by another app");
  EXPECT_FALSE(shell.shortcut_active());
  // Another combination is free.
  ShellPrefs other = shell.prefs();
  other.shortcut = "Ctrl+Alt+V";
  EXPECT_TRUE(register_global_shortcut(shell, *service, other));
  EXPECT_TRUE(shell.shortcut_active());
  holder.wait(10s);
  // Once the other program let go, the combination can be had.
  EXPECT_TRUE(register_global_shortcut(shell, *service, shell.prefs()));
}

TEST_F(GlobalShortcutX11, APressHeldUntilReleaseIsOneSendRequest) {
  ASSERT_TRUE(register_global_shortcut(shell, *service, shell.prefs()));
  Keyboard keyboard(xvfb.name());
  ASSERT_TRUE(keyboard.ok());
  keyboard.press_and_hold(XK_b);
  EXPECT_EQ(wait_for_requests(1), 1u);
  // With Caps Lock on the combination is still the shortcut.
  keyboard.tap(XK_Caps_Lock);
  keyboard.press_and_hold(XK_b);
  keyboard.tap(XK_Caps_Lock);
  EXPECT_EQ(wait_for_requests(2), 2u);
  EXPECT_EQ(requests.front(), R"({"paths":[],"clipboard":true})");
  // Switched off, a press reaches nobody here.
  ShellPrefs off = shell.prefs();
  off.shortcut_enabled = false;
  ASSERT_TRUE(register_global_shortcut(shell, *service, off));
  keyboard.press_and_hold(XK_b);
  ASSERT_TRUE(register_global_shortcut(shell, *service, shell.prefs()));
  keyboard.press_and_hold(XK_b);
  EXPECT_EQ(wait_for_requests(3), 3u);
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(mutex);
  EXPECT_EQ(requests.size(), 3u);
}

// Every key of the shared key table that the server's keymap has (Xvfb's
// has no F13 to F24) is grabbed under the keysym the table names.
TEST_F(GlobalShortcutX11, EveryKeyOfTheSharedTableCanBeGrabbed) {
  std::ifstream in(testing::testdata_dir() / "shortcut-keys.tsv");
  std::string line;
  int grabbed = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line.starts_with('#')) continue;
    const std::string code = line.substr(0, line.find('\t'));
    auto shortcut = check_shortcut("Ctrl+Alt+" + code);
    ASSERT_TRUE(shortcut) << code;
    auto registered = service->register_shortcut(*shortcut);
    const bool on_keymap = testing::keymap_has(xvfb.name(), XStringToKeysym(shortcut->keysym.c_str()));
    EXPECT_EQ(registered.has_value(), on_keymap) << code;
    if (!registered) {
      EXPECT_EQ(registered.error(), "no key " + shortcut->key + " on this keyboard");
    }
    service->unregister_shortcut(*shortcut);
    grabbed += registered ? 1 : 0;
  }
  EXPECT_GE(grabbed, 90);
}

}  // namespace
}  // namespace vhb::shell

#include "platform/x11_undef.hpp"
