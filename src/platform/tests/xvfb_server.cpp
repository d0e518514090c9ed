#include "platform/tests/xvfb_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "testing/paths.hpp"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>

extern char** environ;

namespace vhb::testing {

namespace {

bool locked_by(int number, pid_t pid) {
  std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
  long holder = 0;
  return static_cast<bool>(lock >> holder) && holder == pid;
}

bool accepts(int number) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
  // An abstract name: a leading NUL, not counted in the string.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  close(fd);
  return ok;
}

}  // namespace

// The display number names files that every namespace of the machine
// shares: the lock, the socket file and the compiled keymap
// (/var/lib/xkb/server-N.xkm). -displayfd takes the lowest number free in
// this namespace and locks nothing, so servers of two namespaces (0 is the
// number in every fresh one) overwrote each other's keymap. A random number
// is taken under the server's own lock instead; when another server holds
// it, this one exits and the next number is tried.
XvfbServer::XvfbServer(int width, int height) {
  std::random_device random;
  std::uniform_int_distribution<int> numbers(1000, 29999);
  for (int attempt = 0; attempt < 50 && name_.empty(); ++attempt) {
    const int number = numbers(random);
    const std::string display = ":" + std::to_string(number);
    if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock") ||
        std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
      continue;
    }
    // -noreset: the readiness probe below is a client, and a server that
    // starts over when its last client leaves would close the test's first.
    std::vector<std::string> args = {
        "Xvfb",      display, "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
        "-nolisten", "tcp",   "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        break;
      }
      if (locked_by(number, pid) && accepts(number)) {
        pid_ = pid;
        name_ = display;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!exited) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
  }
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
