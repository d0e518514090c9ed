#include "platform/screen_lock_linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "codec/text.hpp"

extern char** environ;

namespace vhb::platform {

namespace {

// A locking program that hangs is killed after this long.
constexpr std::chrono::seconds kLockCommandLimit{30};

bool is_executable_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

bool program_installed(const std::string& program) {
  if (program.find('/') != std::string::npos) return is_executable_file(program);
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty() && is_executable_file(std::filesystem::path(dir) / program)) return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(first, last - first + 1));
}

struct Outcome {
  bool started = false;
  std::error_code start_error;
  int exit_code = -1;
  std::string err;
};

// Runs one program with standard input from /dev/null and both outputs
// captured, without a shell; waits for it (killing it after the limit).
Outcome run_program(const LockCommand& cmd) {
  Outcome out;
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    out.start_error = std::error_code(errno, std::system_category());
    return out;
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    out.start_error = std::error_code(errno, std::system_category());
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return out;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(cmd.program.c_str()));
  for (const auto& a : cmd.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, cmd.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    out.start_error = std::error_code(rc, std::system_category());
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return out;
  }
  out.started = true;
  const auto deadline = std::chrono::steady_clock::now() + kLockCommandLimit;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  std::string ignored_stdout;
  bool killed = false;
  while (open_fds > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    const int n = ::poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (auto& f : fds) {
      if (f.fd < 0 || f.revents == 0) continue;
      char buf[4096];
      const ssize_t got = ::read(f.fd, buf, sizeof buf);
      if (got > 0) {
        (&f == &fds[1] ? out.err : ignored_stdout).append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(f.fd);
        f.fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!killed && WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
  if (killed) out.err = cmd.program + " did not finish in time";
  return out;
}

}  // namespace

std::vector<LockCommand> default_lock_commands() {
  return {{"loginctl", {"lock-session"}}, {"xdg-screensaver", {"lock"}}};
}

LinuxScreenLocker::LinuxScreenLocker(rt::Executor blocking, std::vector<LockCommand> commands)
    : blocking_(std::move(blocking)), commands_(std::move(commands)) {}

bool LinuxScreenLocker::can_lock() const {
  for (const auto& c : commands_)
    if (program_installed(c.program)) return true;
  return false;
}

ScreenLockResult run_lock_commands(const std::vector<LockCommand>& commands) {
  std::string errors;
  for (const auto& cmd : commands) {
    const Outcome o = run_program(cmd);
    if (o.started && o.exit_code == 0) return {};
    const std::string why =
        o.started ? trimmed(codec::utf8_lossy(o.err)) : cmd.program + ": " + o.start_error.message();
    if (!errors.empty()) errors += "; ";
    errors += why;
  }
  if (commands.empty()) return ScreenLockError::text(std::string(kCannotLockText));
  return ScreenLockError::text(std::move(errors));
}

rt::Task<ScreenLockResult> LinuxScreenLocker::lock() {
  auto commands = commands_;
  auto work = [](std::vector<LockCommand> cmds) -> rt::Task<ScreenLockResult> { co_return run_lock_commands(cmds); };
  auto task = work(std::move(commands));
  auto result = co_await boost::asio::co_spawn(blocking_, std::move(task), boost::asio::use_awaitable);
  co_return result;
}

}  // namespace vhb::platform
