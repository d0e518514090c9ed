/*
 * Starts a child with its three standard streams on pipes and serves them from one poll loop.
 * Output gathers in the result until both output pipes end or the deadline kills the child; after
 * that the child is reaped and its exit code filled in. A separate helper counts this process's
 * threads by name.
 */
#include "testing/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace vhb::testing {

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          std::chrono::seconds timeout) {
  ProcessResult result;
  int in[2], out[2], err[2];
  // Close-on-exec keeps the pipe ends themselves out of the child; the copies that dup2 makes on
  // 0, 1 and 2 lose the flag and survive.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return result;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  // The parent gives up its copies of the child's ends next; while it held a write end, reading
  // would never reach end of file.
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    result.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  ::signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  if (input.empty()) {
    ::close(in[1]);
    // -1 marks the pipe as closed, both for the loop and for the cleanup after it.
    in[1] = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    pollfd fds[3];
    int nfds = 0;
    int io = -1, iout = -1, ierr = -1;
    if (in[1] >= 0) {
      io = nfds;
      fds[nfds++] = {in[1], POLLOUT, 0};
    }
    if (out_open) {
      iout = nfds;
      fds[nfds++] = {out[0], POLLIN, 0};
    }
    if (err_open) {
      ierr = nfds;
      fds[nfds++] = {err[0], POLLIN, 0};
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    // revents starts at 0, so after an interrupted poll the checks below find nothing and the next
    // round recomputes the time left.
    if (::poll(fds, nfds, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    if (io >= 0 && (fds[io].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // With SIGPIPE ignored, a child that stopped reading shows up as a failed write, and the
      // rest of the input is dropped.
      if (n < 0 || written == input.size()) {
        ::close(in[1]);
        in[1] = -1;
      }
    }
    auto drain = [&](int idx, int fd, std::string& to, bool& open) {
      // A hang-up is read like data, because bytes may still sit in the pipe; a read of 0 marks
      // the real end.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) to.append(buf, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR) open = false;
    };
    drain(iout, out[0], result.out, out_open);
    drain(ierr, err[0], result.err, err_open);
  }
  if (in[1] >= 0) ::close(in[1]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::size_t threads_named(std::string_view name) {
  std::size_t count = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string line;
    // Linux keeps at most 15 characters of a thread name, so a longer name never matches. A thread
    // that ends before its file is read is not counted.
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

}  // namespace vhb::testing
