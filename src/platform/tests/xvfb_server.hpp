#pragma once
// An X server for tests: Xvfb started on a display number of its own,
// what the tests read back from it, and an X client that records the input
// it receives (input_client.py beside this file).
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "testing/process.hpp"

namespace vhb::testing {

// An Xvfb of 1280 x 800 unless told otherwise, stopped with the object.
class XvfbServer {
 public:
  XvfbServer() : XvfbServer(1280, 800) {}
  XvfbServer(int width, int height);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  // ":N"; empty when the server did not come up.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

struct PointerState {
  int x = 0;
  int y = 0;
  bool left_held = false;
};
// Where the pointer is on `display`, through XQueryPointer.
std::optional<PointerState> query_pointer(const std::string& display);
// Whether a keycode of the display's keymap gives `keysym` now.
bool keymap_has(const std::string& display, unsigned long keysym);
inline constexpr unsigned long kKeysymEacute = 0xE9;

// The recording client: a window over the whole screen with the focus. Its
// record is one line per key press ("key MODS KEYSYM") and button press
// ("button N"), modifier keys left out; it ends at Escape or after 20 s.
class InputClient {
 public:
  // Starts the client and waits until it has the focus; false when it did not get there.
  // With `every_key` the record is each key's press and release instead ("down SYM", "up SYM").
  bool start(const std::string& display, const std::filesystem::path& work_dir, bool every_key = false);
  // Whether the client has ended (finish then returns at once).
  bool done() const { return done_.load(); }
  // Waits for the client's end; its record.
  ProcessResult finish();
  ~InputClient();

 private:
  std::thread thread_;
  std::atomic<bool> done_{false};
  ProcessResult result_;
};

}  // namespace vhb::testing
