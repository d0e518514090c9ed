#pragma once
// Running an external program (the screen locker, and later adb, nmcli and
// the print commands) without a shell, bounded in time and in what it may
// make us hold.
//
// The program's standard input is /dev/null and it inherits no other
// descriptor of ours; its standard output and error
// are captured, each up to a byte cap (the rest is read and thrown away, so a
// chatty program never blocks on a full pipe). It runs in a process group of
// its own; when the time limit passes the whole group is killed and the
// program reaped. The run ends when the program itself has exited: a
// grandchild that still holds the pipes (a daemon it started) is left alone
// and stops nothing.
//
// run_process blocks the calling thread until then: call it on a worker pool
// (rt::run_blocking), never on the network thread.
#include <boost/system/result.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <system_error>
#include <vector>

namespace vhb::platform {

inline constexpr std::chrono::milliseconds kDefaultProcessTimeLimit{30'000};
inline constexpr std::size_t kDefaultProcessOutputCap = 64 * 1024;

struct ProcessCommand {
  // Looked up in PATH when it has no slash.
  std::string program;
  std::vector<std::string> arguments;
  std::chrono::milliseconds time_limit = kDefaultProcessTimeLimit;
  // Bytes kept of each of standard output and standard error.
  std::size_t output_cap = kDefaultProcessOutputCap;
};

struct ProcessResult {
  enum class Ending : std::uint8_t {
    exited,     // exit_code holds its status
    signalled,  // ended by signal `signal`, not by us
    timed_out,  // killed by us when the time limit passed
  };
  Ending ending = Ending::exited;
  int exit_code = -1;
  int signal = 0;
  std::string out;
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;

  bool succeeded() const { return ending == Ending::exited && exit_code == 0; }
};

// Starts the program and waits for its end. The error is the system's when
// it cannot be started (no such program, not executable, out of processes).
boost::system::result<ProcessResult, std::error_code> run_process(const ProcessCommand& command);

}  // namespace vhb::platform
