#include "productivity/find_alarm.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <numbers>

extern char** environ;

namespace vhb::productivity {

namespace {

constexpr double kAmplitude = 0.4 * 32767;

void append_tone(std::vector<std::int16_t>& out, double hz) {
  for (std::size_t i = 0; i < kAlarmToneSamples; ++i) {
    const double t = static_cast<double>(i) / kAlarmSampleRate;
    out.push_back(static_cast<std::int16_t>(std::lround(kAmplitude * std::sin(2 * std::numbers::pi * hz * t))));
  }
}

}  // namespace

std::vector<std::int16_t> find_alarm_samples(std::uint32_t seconds) {
  const std::size_t end = static_cast<std::size_t>(seconds) * kAlarmSampleRate;
  std::vector<std::int16_t> out;
  // A cycle starts while the end has not passed.
  for (std::size_t start = 0; start < end; start += kAlarmCycleSamples) {
    append_tone(out, 1760);
    append_tone(out, 1320);
    append_tone(out, 1760);
    out.insert(out.end(), kAlarmPauseSamples, 0);
  }
  return out;
}

std::vector<std::string> find_alarm_player_arguments() {
  return {"-q", "-t", "raw", "-f", "S16_LE", "-r", std::to_string(kAlarmSampleRate), "-c", "1"};
}

void AlarmStop::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  if (player_ > 0) ::kill(player_, SIGTERM);
}

void play_find_alarm(std::uint32_t seconds, AlarmStop* stop) {
  const std::vector<std::int16_t> samples = find_alarm_samples(seconds);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> args = {"aplay"};
  for (auto& a : find_alarm_player_arguments()) args.push_back(std::move(a));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "aplay", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (spawned != 0) {
    ::close(fds[1]);
    return;
  }
  if (stop) {
    std::lock_guard lock(stop->mutex_);
    stop->player_ = pid;
    if (stop->stopped_) ::kill(pid, SIGTERM);
  }
  // A player that gives up (no sound device) closes its end: the write then
  // fails instead of ending the process.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  const auto* bytes = reinterpret_cast<const char*>(samples.data());
  std::size_t left = samples.size() * sizeof(std::int16_t);
  while (left > 0) {
    const ssize_t n = ::write(fds[1], bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fds[1]);
  // A SIGPIPE raised by a failed write is pending on this thread: take it
  // before the mask goes back.
  timespec none{};
  while (sigtimedwait(&pipe_signal, nullptr, &none) == SIGPIPE) {
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // Waited for without reaping, so that a stop meanwhile never signals
  // another process that was given the same pid.
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  if (stop) {
    std::lock_guard lock(stop->mutex_);
    stop->player_ = -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace vhb::productivity
