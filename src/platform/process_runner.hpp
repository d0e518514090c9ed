#pragma once
// Running an external program (the screen locker, adb, and later nmcli and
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
// Another thread may end a run early through its ProcessStop: the group is
// killed and reaped as at the time limit. A long-running program (one that
// reports changes until it is told to stop) runs in the streaming form, which
// hands its standard output over as it arrives instead of keeping it.
//
// run_process blocks the calling thread until then: call it on a worker pool
// (rt::run_blocking), never on the network thread.
#include <boost/system/result.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vhb::platform {

inline constexpr std::chrono::milliseconds kDefaultProcessTimeLimit{30'000};
inline constexpr std::size_t kDefaultProcessOutputCap = 64 * 1024;
// A time limit that never passes: the run ends with the program or its stop.
inline constexpr std::chrono::milliseconds kNoProcessTimeLimit = std::chrono::milliseconds::max();

// Asks a run, from any thread, to end now. One stop serves one run; a stop
// requested before the run starts keeps the program from starting at all.
class ProcessStop {
 public:
  ProcessStop();
  ~ProcessStop();
  ProcessStop(const ProcessStop&) = delete;
  ProcessStop& operator=(const ProcessStop&) = delete;

  // Idempotent; never blocks.
  void request() noexcept;
  bool requested() const noexcept { return requested_.load(); }
  // Readable once requested (-1 when the system gave no descriptor: the run
  // then looks at the flag between its waits).
  int descriptor() const noexcept { return fd_; }

 private:
  std::atomic<bool> requested_{false};
  int fd_ = -1;
};

struct ProcessCommand {
  // Looked up in PATH when it has no slash.
  std::string program;
  std::vector<std::string> arguments;
  std::chrono::milliseconds time_limit = kDefaultProcessTimeLimit;
  // Bytes kept of each of standard output and standard error.
  std::size_t output_cap = kDefaultProcessOutputCap;
  // None: only the time limit or the program's own end ends the run.
  std::shared_ptr<ProcessStop> stop{};
  // "NAME=value" entries put into the inherited environment, replacing a
  // variable of the same name.
  std::vector<std::string> extra_environment{};
};

struct ProcessResult {
  enum class Ending : std::uint8_t {
    exited,     // exit_code holds its status
    signalled,  // ended by signal `signal`, not by us
    timed_out,  // killed by us when the time limit passed
    stopped,    // killed by us on its stop (or never started: stopped before)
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

// Standard output as it arrives, one chunk at a time, on the calling thread.
// Returning false stops the run (as its stop would).
using OutputSink = std::function<bool(std::string_view chunk)>;

// run_process that hands standard output to `on_output` instead of keeping
// it (the result's `out` stays empty); standard error is kept up to the cap.
boost::system::result<ProcessResult, std::error_code> run_process_streaming(const ProcessCommand& command,
                                                                            const OutputSink& on_output);

}  // namespace vhb::platform
