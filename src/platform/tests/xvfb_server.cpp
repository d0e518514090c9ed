#include "platform/tests/xvfb_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "testing/paths.hpp"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>

extern char** environ;

namespace vhb::testing {

XvfbServer::XvfbServer(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return;
  const std::string fd = std::to_string(fds[1]);
  std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0",
                                   std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) pid_ = -1;
  // The server writes its display number and a line end once it accepts clients.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (pid_ > 0 && poll(&p, 1, 10000) == 1) {
    char c = 0;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (!number.empty()) name_ = ":" + number;
}

XvfbServer::~XvfbServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

std::optional<PointerState> query_pointer(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return std::nullopt;
  Window root = 0;
  Window child = 0;
  int wx = 0;
  int wy = 0;
  unsigned mask = 0;
  PointerState p;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &p.x, &p.y, &wx, &wy, &mask);
  p.left_held = (mask & Button1Mask) != 0;
  XCloseDisplay(d);
  return p;
}

bool keymap_has(const std::string& display, unsigned long keysym) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  int min_code = 0;
  int max_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  int per_code = 0;
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
  bool found = false;
  for (int i = 0; syms && i < (max_code - min_code + 1) * per_code; ++i) found = found || syms[i] == keysym;
  if (syms) XFree(syms);
  XCloseDisplay(d);
  return found;
}

bool InputClient::start(const std::string& display, const std::filesystem::path& work_dir, bool every_key) {
  const auto ready = work_dir / "input-client-ready";
  const std::string script = source_file("src/platform/tests/input_client.py").string();
  thread_ = std::thread([this, display, ready, script, every_key] {
    std::vector<std::string> args = {kSystemPython, script, display, ready.string()};
    if (every_key) args.push_back("every-key");
    result_ = run_process(args, {}, std::chrono::seconds(30));
    done_ = true;
  });
  for (int i = 0; i < 1000 && !std::filesystem::exists(ready); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::filesystem::exists(ready);
}

ProcessResult InputClient::finish() {
  if (thread_.joinable()) thread_.join();
  return result_;
}

InputClient::~InputClient() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace vhb::testing

#include "platform/x11_undef.hpp"
