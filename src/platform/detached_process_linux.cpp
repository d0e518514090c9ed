/*
 * Starts programs with posix_spawnp and makes sure each one is reaped. Both public functions share
 * one spawn step; the plain one hands the process to a reaping thread at once, while the watched
 * one polls it on the caller's thread first and hands it over only if it is still running at the
 * deadline.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "platform/detached_process.hpp"

extern char** environ;

namespace vhb::platform {

namespace {

using Started = boost::system::result<pid_t, std::string>;

Started spawn_detached(const std::string& program, const std::vector<std::string>& arguments) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The program talks to nobody through our standard streams.
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // argv needs writable, null-terminated strings, so the arguments are copied. The pointers are
  // taken once the vector is complete and hold until the spawn returns.
  std::vector<std::string> owned;
  owned.reserve(arguments.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The error comes back as the return value, not through errno.
  const int failed = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return Started(boost::system::in_place_error, std::generic_category().message(failed));
  return pid;
}

// Reaped whenever it ends, by a thread of its own: the caller does not wait.
void reap_later(pid_t pid) {
  // Without a waitpid the ended child would stay a zombie as long as this process runs. The thread
  // holds only a copy of the pid, so it may outlive the caller.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

boost::system::result<void, std::string> start_detached(const std::string& program,
                                                        const std::vector<std::string>& arguments) {
  auto started = spawn_detached(program, arguments);
  if (!started) return boost::system::result<void, std::string>(boost::system::in_place_error, started.error());
  reap_later(*started);
  return {};
}

boost::system::result<void, WatchedStartFailure> start_detached_watched(const std::string& program,
                                                                        const std::vector<std::string>& arguments,
                                                                        std::chrono::milliseconds watch) {
  using Outcome = boost::system::result<void, WatchedStartFailure>;
  const auto failed = [](bool started, std::string text) {
    return Outcome(boost::system::in_place_error, WatchedStartFailure{started, std::move(text)});
  };
  auto spawned = spawn_detached(program, arguments);
  if (!spawned) return failed(false, spawned.error());
  const pid_t pid = *spawned;
  // Messages carry the last path component only: "/usr/bin/xdg-open" is reported as "xdg-open".
  const std::string name = std::filesystem::path(program).filename().string();
  const auto until = std::chrono::steady_clock::now() + watch;
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the program runs. A pid returned here is already reaped, so those
    // branches must not reach reap_later.
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      if (WIFEXITED(status)) return failed(true, name + " ended with status " + std::to_string(WEXITSTATUS(status)));
      return failed(true, name + " ended by signal " + std::to_string(WTERMSIG(status)));
    }
    if (ended < 0 && errno != EINTR) return {};  // no longer ours to wait for
    // Checked after the poll, so even a watch of zero looks at the program once. The default 3000
    // ms with 20 ms sleeps makes about 150 polls at most.
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reap_later(pid);
  return {};
}

}  // namespace vhb::platform
