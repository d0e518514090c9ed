#pragma once
// A program running beside the test (a peer process the test talks to over
// a socket), killed and reaped when the object goes.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/process.hpp"

namespace vhb::testing {

class ChildProcess {
 public:
  // Starts argv[0] (looked up in PATH when it has no slash) without a shell.
  // Its standard input is a pipe that stays open until wait() or the
  // destructor, so a child can end itself when it reads end-of-file there;
  // its standard output and error are pipes read by read_line() and wait()
  // (a child that writes more than a pipe holds before wait() blocks).
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False when the program could not be started (why: start_error()).
  bool started() const { return pid_ > 0; }
  const std::string& start_error() const { return start_error_; }
  pid_t pid() const { return pid_; }

  // The next line of standard output without its line feed, waiting at most
  // `timeout` (0: looking once); nothing when the output ended or the time
  // passed first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);

  // Writes `line` and a line feed to its standard input; false when it
  // cannot (the child has gone or its input was closed).
  bool write_line(std::string_view line);

  // Whether it still runs; never waits.
  bool running();

  // Closes its standard input, collects the rest of its output and waits for
  // its exit, killing it when `timeout` passes first (exit_code is then -1).
  ProcessResult wait(std::chrono::seconds timeout = std::chrono::seconds(60));

  // Ends it at once (SIGKILL) and reaps it.
  void kill();

 private:
  void close_fd(int& fd);
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool exited_ = false;  // reaped by running(); its status kept for wait()
  int status_ = 0;
  std::string out_buffer_;  // read but not yet handed out by read_line
  std::string start_error_;
};

}  // namespace vhb::testing
