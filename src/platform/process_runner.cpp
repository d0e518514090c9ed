#include "platform/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/last_error.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace vhb::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Without a process descriptor (kernels before 5.3) the child's end is
// looked for this often.
constexpr std::chrono::milliseconds kExitPollTick{50};
// What is read from the pipes once the program has exited: what it wrote
// before it ended is in the pipe buffers; a grandchild that keeps writing
// does not keep us reading.
constexpr std::size_t kFinalDrainLimit = 1 << 20;
// Read from one stream before the clock and the child are looked at again,
// so that a flood cannot hold the loop past the time limit.
constexpr std::size_t kReadSlice = 256 * 1024;

// A descriptor closed when it goes out of scope.
using Fd = UniqueFd;

struct Pipe {
  Fd read;
  Fd write;
};

// Both ends close-on-exec: the child gets its write end only through the
// dup2 onto 1 or 2, and no other program we start ever inherits one.
std::error_code make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return last_error();
  p.read = Fd(fds[0]);
  p.write = Fd(fds[1]);
  const int flags = ::fcntl(p.read.get(), F_GETFL);
  if (flags < 0 || ::fcntl(p.read.get(), F_SETFL, flags | O_NONBLOCK) != 0) return last_error();
  return {};
}

// Captures one stream up to its cap, or hands it to a sink whole.
struct Capture {
  Fd fd;
  std::string* text;
  bool* truncated;
  std::size_t cap;
  const OutputSink* sink = nullptr;
  bool sink_refused = false;

  // Reads what is there now; false once the stream has ended or failed.
  bool read_available(std::size_t limit) {
    std::array<char, 8192> buf;
    std::size_t taken = 0;
    while (taken < limit) {
      const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) {
        fd.reset();
        return false;
      }
      const auto got = static_cast<std::size_t>(n);
      taken += got;
      if (sink) {
        if (!sink_refused && !(*sink)(std::string_view(buf.data(), got))) sink_refused = true;
        continue;
      }
      const std::size_t room = cap - std::min(cap, text->size());
      text->append(buf.data(), std::min(room, got));
      if (got > room) *truncated = true;
    }
    return true;
  }
};

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return -1;
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

// The child reaped when it has exited (no wait); none while it runs.
std::optional<int> reap_if_exited(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return 0;  // not ours any more (reaped elsewhere): nothing to wait for
    return std::nullopt;
  }
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The child holds standard input (/dev/null), output and error and nothing
// else; it starts with no blocked signals and the default action for those
// a daemon commonly ignores or handles (a program run with SIGPIPE ignored
// misbehaves on a closed pipe), in a process group of its own.
void configure(SpawnSetup& s, const Pipe& out, const Pipe& err) {
  posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&s.actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&s.actions, err.write.get(), STDERR_FILENO);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
  // Our descriptors are close-on-exec already; this also covers one made by
  // a library, or in the moment before a flag could be set.
  posix_spawn_file_actions_addclosefrom_np(&s.actions, STDERR_FILENO + 1);
#endif
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&s.attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&s.attr, &defaults);
  posix_spawnattr_setpgroup(&s.attr, 0);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

void record_status(ProcessResult& result, int status) {
  if (WIFEXITED(status)) {
    result.ending = ProcessResult::Ending::exited;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.ending = ProcessResult::Ending::signalled;
    result.signal = WTERMSIG(status);
  }
}

// Kills the program's whole group (a helper it started goes with it) and reaps it.
void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  (void)reap(pid);
}

// The program and its arguments as posix_spawnp reads them, pointing into
// the command.
std::vector<char*> argument_vector(const ProcessCommand& command) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The environment the program starts with: ours, an entry the command names
// replaced by the command's. Its vector points into its strings, so it stays
// where it is made.
class SpawnEnvironment {
 public:
  explicit SpawnEnvironment(const ProcessCommand& command) {
    if (command.extra_environment.empty()) return;
    const auto replaced = [&](std::string_view entry) {
      const auto name = entry.substr(0, entry.find('=') + 1);
      return std::any_of(command.extra_environment.begin(), command.extra_environment.end(),
                         [&](const std::string& extra) { return extra.starts_with(name); });
    };
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      if (!replaced(*e)) merged_.emplace_back(*e);
    }
    merged_.insert(merged_.end(), command.extra_environment.begin(), command.extra_environment.end());
    for (auto& entry : merged_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
    environment_ = envp_.data();
  }
  SpawnEnvironment(const SpawnEnvironment&) = delete;
  SpawnEnvironment& operator=(const SpawnEnvironment&) = delete;

  char** get() const { return environment_; }

 private:
  std::vector<std::string> merged_;
  std::vector<char*> envp_;
  char** environment_ = environ;
};

// Waits at most `left` for output, the program's end or a stop; the poll's
// failure (an interrupted poll is none: the loop looks again).
std::error_code wait_for_events(const std::array<Capture, 2>& captures, const Fd& pidfd, const ProcessStop* stop,
                                std::chrono::milliseconds left) {
  std::array<pollfd, 4> fds{};
  nfds_t n = 0;
  for (const auto& c : captures)
    if (c.fd.open()) fds[n++] = {c.fd.get(), POLLIN, 0};
  if (pidfd.open()) fds[n++] = {pidfd.get(), POLLIN, 0};
  const bool stop_polled = stop && stop->descriptor() >= 0;
  if (stop_polled) fds[n++] = {stop->descriptor(), POLLIN, 0};
  auto wait = pidfd.open() ? left : std::min(left, kExitPollTick);
  if (stop && !stop_polled) wait = std::min(wait, kExitPollTick);
  const int ready = ::poll(fds.data(), n, static_cast<int>(wait.count()));
  if (ready < 0 && errno != EINTR) return last_error();
  return {};
}

boost::system::result<ProcessResult, std::error_code> run_command(const ProcessCommand& command,
                                                                  const OutputSink* on_output) {
  ProcessResult result;
  const ProcessStop* stop = command.stop.get();
  if (stop && stop->requested()) {
    result.ending = ProcessResult::Ending::stopped;
    return result;
  }
  Pipe out, err;
  if (auto ec = make_pipe(out)) return ec;
  if (auto ec = make_pipe(err)) return ec;

  const std::vector<char*> argv = argument_vector(command);
  const SpawnEnvironment environment(command);
  pid_t pid = -1;
  {
    SpawnSetup setup;
    configure(setup, out, err);
    const int rc =
        ::posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(), environment.get());
    if (rc != 0) return std::error_code(rc, std::system_category());
  }
  const bool limited = command.time_limit != kNoProcessTimeLimit;
  const auto deadline = limited ? Clock::now() + command.time_limit : Clock::time_point::max();
  out.write.reset();
  err.write.reset();
  const Fd pidfd(open_pidfd(pid));

  std::array<Capture, 2> captures = {
      Capture{std::move(out.read), &result.out, &result.out_truncated, command.output_cap, on_output},
      Capture{std::move(err.read), &result.err, &result.err_truncated, command.output_cap}};
  std::optional<int> status;
  while (!status) {
    if ((stop && stop->requested()) || captures[0].sink_refused) {
      kill_group(pid);
      result.ending = ProcessResult::Ending::stopped;
      break;
    }
    // A day at most per wait: a poll timeout is an int of milliseconds.
    const auto left = limited ? std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now())
                              : std::chrono::milliseconds(std::chrono::hours(24));
    if (left.count() <= 0) {
      kill_group(pid);
      result.ending = ProcessResult::Ending::timed_out;
      break;
    }
    if (const auto failed = wait_for_events(captures, pidfd, stop, left)) {
      kill_group(pid);
      return failed;
    }
    for (auto& c : captures)
      if (c.fd.open()) c.read_available(kReadSlice);
    // The program's own end is the end of the run, whoever else holds the pipes.
    status = reap_if_exited(pid);
  }
  if (status) {
    record_status(result, *status);
    for (auto& c : captures)
      if (c.fd.open()) c.read_available(kFinalDrainLimit);
  }
  return result;
}

}  // namespace

ProcessStop::ProcessStop() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ProcessStop::~ProcessStop() {
  if (fd_ >= 0) ::close(fd_);
}

void ProcessStop::request() noexcept {
  if (requested_.exchange(true)) return;
  if (fd_ >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }
}

boost::system::result<ProcessResult, std::error_code> run_process(const ProcessCommand& command) {
  return run_command(command, nullptr);
}

boost::system::result<ProcessResult, std::error_code> run_process_streaming(const ProcessCommand& command,
                                                                            const OutputSink& on_output) {
  return run_command(command, &on_output);
}

}  // namespace vhb::platform
