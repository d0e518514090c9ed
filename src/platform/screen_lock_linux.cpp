/*
 * Locks the screen by running commands in turn until one exits with 0. can_lock() looks for the
 * programs on disk and starts nothing. lock() hands the command list to the worker pool, where
 * run_lock_commands() blocks on each program and gathers the reasons of those that failed.
 */
#include "platform/screen_lock_linux.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "codec/text.hpp"
#include "platform/process_runner.hpp"

namespace vhb::platform {

namespace {

// A locking program that hangs is killed after this long.
constexpr std::chrono::milliseconds kLockCommandLimit{30'000};

bool is_executable_file(const std::filesystem::path& p) {
  // A directory can carry the X bit too, so the file type is checked first; with `ec` a missing
  // path gives false instead of an exception.
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

bool program_installed(const std::string& program) {
  if (program.find('/') != std::string::npos) return is_executable_file(program);
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    // Without a colon left this is substr(0, npos), the whole rest, so the last directory is still
    // tried before the loop ends.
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

}  // namespace

std::vector<LockCommand> default_lock_commands() {
  return {{"loginctl", {"lock-session"}}, {"xdg-screensaver", {"lock"}}};
}

LinuxScreenLocker::LinuxScreenLocker(rt::WorkerPool workers, std::vector<LockCommand> commands)
    : workers_(std::move(workers)), commands_(std::move(commands)) {}

bool LinuxScreenLocker::can_lock() const {
  for (const auto& c : commands_)
    if (program_installed(c.program)) return true;
  return false;
}

ScreenLockResult run_lock_commands(const std::vector<LockCommand>& commands) {
  std::string errors;
  for (const auto& cmd : commands) {
    const ProcessCommand command{.program = cmd.program, .arguments = cmd.arguments, .time_limit = kLockCommandLimit};
    const auto ran = run_process(command);
    if (ran && ran->succeeded()) return {};
    std::string why;
    if (!ran) {
      why = cmd.program + ": " + ran.error().message();
    } else if (ran->ending == ProcessResult::Ending::timed_out) {
      why = cmd.program + " did not finish in time";
    } else {
      // Reached on a non-zero exit or a signal.
      why = trimmed(codec::utf8_lossy(ran->err));
    }
    if (!errors.empty()) errors += "; ";
    errors += why;
  }
  if (commands.empty()) return ScreenLockError::text(std::string(kCannotLockText));
  return ScreenLockError::text(std::move(errors));
}

rt::Task<ScreenLockResult> LinuxScreenLocker::lock() {
  // The job holds its own copy of the commands, so the worker thread never reads this object. With
  // the two default commands it can occupy a worker for about 2 x 30 s.
  auto running = rt::run_blocking(workers_, [commands = commands_] { return run_lock_commands(commands); });
  auto ran = co_await std::move(running);
  // The outer result is the pool's, the inner one the lock's.
  if (!ran) co_return ScreenLockError::text("the screen lock could not run: the node is shutting down");
  co_return std::move(*ran);
}

}  // namespace vhb::platform
