/*
 * Runs a program with its three standard streams on pipes and talks to it line by line. The
 * constructor spawns it; read_line() and write_line() then carry the conversation, and wait() or
 * kill() ends it. A descriptor of -1 means closed and a pid_ of -1 means no child to signal or
 * reap, which lets the destructor run kill() and close everything whatever was called before.
 */
#include "testing/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace vhb::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; the copies dup2 makes on 0, 1 and
  // 2 lose the flag. A child holding the write end of its own input would never read end-of-file
  // there.
  if (argv.empty() || ::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
    start_error_ = "cannot make pipes";
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's ends are closed here by now, as a write end left open in this process would keep
  // end-of-file from ever reaching out_ and err_.
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // Writing to a child that has gone must fail, not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  if (rc != 0) {
    start_error_ = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    return;
  }
  pid_ = pid;
}

ChildProcess::~ChildProcess() {
  kill();
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
}

void ChildProcess::close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered text comes first: if one read brings "a\nb\n", this call returns "a" and the next
    // returns "b" without polling.
    if (auto nl = out_buffer_.find('\n'); nl != std::string::npos) {
      std::string line = out_buffer_.substr(0, nl);
      out_buffer_.erase(0, nl + 1);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    // Held at 0 because poll() takes a negative timeout as waiting without limit.
    const auto left = std::max<std::chrono::milliseconds::rep>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    pollfd p{out_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready == 0) return std::nullopt;  // the time is up (a zero timeout looks once)
    if (ready < 0) continue;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n > 0) {
      out_buffer_.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close_fd(out_);
    }
  }
}

bool ChildProcess::write_line(std::string_view line) {
  if (in_ < 0) return false;
  std::string data(line);
  data += '\n';
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(in_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ChildProcess::running() {
  if (pid_ <= 0 || exited_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  exited_ = true;
  status_ = status;
  return false;
}

ProcessResult ChildProcess::wait(std::chrono::seconds timeout) {
  ProcessResult result;
  result.out = std::move(out_buffer_);
  out_buffer_.clear();
  close_fd(in_);
  if (pid_ <= 0) {
    result.err = start_error_;
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool killed = false;
  char buf[65536];
  // Both pipes are polled together, so a child blocked on a full error pipe cannot stall the
  // reading of its output.
  while (out_ >= 0 || err_ >= 0) {
    pollfd fds[2];
    int nfds = 0;
    int iout = -1, ierr = -1;
    if (out_ >= 0) {
      iout = nfds;
      fds[nfds++] = {out_, POLLIN, 0};
    }
    if (err_ >= 0) {
      ierr = nfds;
      fds[nfds++] = {err_, POLLIN, 0};
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid_, SIGKILL);
      killed = true;
      break;
    }
    if (::poll(fds, static_cast<nfds_t>(nfds), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    auto drain = [&](int idx, int& fd, std::string& to) {
      // A hang-up can arrive with data still in the pipe, so only a read of 0 or a real error
      // closes the descriptor.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        to.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close_fd(fd);
      }
    };
    drain(iout, out_, result.out);
    drain(ierr, err_, result.err);
  }
  close_fd(out_);
  close_fd(err_);
  int status = status_;
  if (!exited_) ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // An exit with 3 gives 3; a child ended by a signal or by the timeout gives -1.
  result.exit_code = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

void ChildProcess::kill() {
  if (pid_ <= 0) return;
  // A child already reaped by running() is not signalled, since its pid may by now belong to
  // another process.
  if (!exited_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

}  // namespace vhb::testing
