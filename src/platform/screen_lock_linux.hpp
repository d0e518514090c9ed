#pragma once
// The screen lock of a Linux desktop: "loginctl lock-session" (systemd-logind
// locks the caller's session), else "xdg-screensaver lock". Each program runs
// without a shell on the blocking worker pool, so the network thread never
// waits for it.
#include <string>
#include <vector>

#include "platform/screen_lock.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::platform {

// One way to lock: a program (looked up in PATH without a slash) and its arguments.
struct LockCommand {
  std::string program;
  std::vector<std::string> arguments;
};

std::vector<LockCommand> default_lock_commands();

class LinuxScreenLocker final : public ScreenLocker {
 public:
  // `workers` run the child processes (the node's worker pool).
  explicit LinuxScreenLocker(rt::WorkerPool workers, std::vector<LockCommand> commands = default_lock_commands());

  // True when one of the programs is installed.
  bool can_lock() const override;
  // Tries the commands in order; the first that exits with 0 locks. When none
  // does, the error joins what each said ("; "): its standard error trimmed,
  // or "<program>: <system error>" when it could not start.
  rt::Task<ScreenLockResult> lock() override;

 private:
  rt::WorkerPool workers_;
  std::vector<LockCommand> commands_;
};

// Runs the commands in order on the calling thread (the body of lock()),
// each killed when it has not finished within 30 s.
ScreenLockResult run_lock_commands(const std::vector<LockCommand>& commands);

}  // namespace vhb::platform
