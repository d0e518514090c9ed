// The process runner with real child processes: small sh scripts that exit,
// sleep, flood their output or leave a grandchild holding the pipes.
#include "platform/process_runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/private_dir.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::platform {
namespace {

using namespace std::chrono_literals;
using Ending = ProcessResult::Ending;

ProcessCommand shell(std::string script, std::chrono::milliseconds limit = 20s, std::size_t cap = 4096) {
  return ProcessCommand{.program = "/bin/sh",
                        .arguments = {"-c", std::move(script)},
                        .time_limit = limit,
                        .output_cap = cap};
}

ProcessResult run_ok(const ProcessCommand& command) {
  auto r = run_process(command);
  if (!r) throw std::runtime_error("could not start: " + r.error().message());
  return std::move(*r);
}

// Whether process `pid` is gone (or a zombie nobody has reaped yet: it no
// longer runs); waits for it at most `limit`.
bool gone_within(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::string stat;
    if (auto* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re")) {
      char buf[512] = {};
      const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
      std::fclose(f);
      stat.assign(buf, n);
    }
    const auto paren = stat.rfind(')');
    if (stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z')) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
}

TEST(ProcessRunner, ExitCodesSignalsAndBothOutputs) {
  struct Case {
    std::string script;
    Ending ending;
    int exit_code;
    int signal;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"echo out; echo err >&2", Ending::exited, 0, 0, "out\n", "err\n"},
      {"printf 'no line feed'; exit 3", Ending::exited, 3, 0, "no line feed", ""},
      {"cat; echo \"read $?\"", Ending::exited, 0, 0, "read 0\n", ""},  // standard input is empty
      {"kill -TERM $$", Ending::signalled, -1, SIGTERM, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const auto r = run_ok(shell(c.script));
    EXPECT_EQ(r.ending, c.ending);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.succeeded(), c.ending == Ending::exited && c.exit_code == 0);
    EXPECT_FALSE(r.out_truncated || r.err_truncated);
  }
}

TEST(ProcessRunner, AProgramThatCannotStartIsAnError) {
  const auto missing = run_process(ProcessCommand{.program = "vhb-no-such-program", .arguments = {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  testing::TempDir dir;
  testing::write_file(dir / "not-executable", "#!/bin/sh\n");
  const auto refused = run_process(ProcessCommand{.program = (dir / "not-executable").string(), .arguments = {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::permission_denied);
}

TEST(ProcessRunner, OutputBeyondTheCapIsReadAndDropped) {
  // 10 MB on standard output: far more than a pipe holds, so a runner that
  // stopped reading at its cap would leave the program blocked until its limit.
  const auto r = run_ok(shell("head -c 10000000 /dev/zero | tr '\\0' x; echo done >&2", 20s, 1000));
  EXPECT_EQ(r.ending, Ending::exited);
  EXPECT_EQ(r.out, std::string(1000, 'x'));
  EXPECT_TRUE(r.out_truncated);
  EXPECT_EQ(r.err, "done\n");
  EXPECT_FALSE(r.err_truncated);
}

TEST(ProcessRunner, AProgramPastItsLimitIsKilledWithItsGroup) {
  // The helper it started in the background dies with it.
  const auto r = run_ok(shell("sleep 30 & echo $!; wait", 300ms));
  EXPECT_EQ(r.ending, Ending::timed_out);
  EXPECT_FALSE(r.succeeded());
  const pid_t helper = std::stoi(r.out);
  EXPECT_TRUE(gone_within(helper, 10s));
}

TEST(ProcessRunner, AGrandchildHoldingThePipesDoesNotHoldTheRun) {
  // The background sleep keeps standard output and error open after the
  // program has exited: the run ends with the program, well before its limit.
  const auto r = run_ok(shell("sleep 30 & echo $!; echo started >&2; exit 0", 20s));
  ASSERT_EQ(r.ending, Ending::exited);
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.err, "started\n");
  const pid_t helper = std::stoi(r.out);
  EXPECT_FALSE(gone_within(helper, 0s)) << "the grandchild is left alone";
  ::kill(helper, SIGKILL);
}

TEST(ProcessRunner, AStopFromAnotherThreadKillsTheGroupAtOnce) {
  auto stop = std::make_shared<ProcessStop>();
  ProcessCommand command = shell("sleep 30 & echo $! > \"$0\"; wait", kNoProcessTimeLimit);
  testing::TempDir dir;
  command.arguments.push_back((dir / "helper").string());
  command.stop = stop;
  std::thread stopper([&] {
    while (!std::filesystem::exists(dir / "helper") || testing::read_file(dir / "helper").empty()) {
      std::this_thread::sleep_for(5ms);
    }
    stop->request();
    stop->request();  // a second request changes nothing
  });
  const auto started = std::chrono::steady_clock::now();
  const auto r = run_ok(command);
  stopper.join();
  EXPECT_EQ(r.ending, Ending::stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(gone_within(std::stoi(testing::read_file(dir / "helper")), 10s));

  // Once requested, a stop keeps its program from starting at all.
  testing::TempDir other;
  ProcessCommand late = shell("touch \"$0\"");
  late.arguments.push_back((other / "ran").string());
  late.stop = stop;
  EXPECT_EQ(run_ok(late).ending, Ending::stopped);
  EXPECT_FALSE(std::filesystem::exists(other / "ran"));
}

TEST(ProcessRunner, TheStreamingFormHandsOverTheOutputAsItComes) {
  // The second line is written only after the first has been handed over
  // (the program waits for a file the sink creates), so nothing is kept back.
  testing::TempDir dir;
  const std::string flag = (dir / "first-seen").string();
  ProcessCommand command =
      shell("printf one; while [ ! -e \"$0\" ]; do sleep 0.01; done; printf two; echo err >&2", kNoProcessTimeLimit);
  command.arguments.push_back(flag);
  std::string seen;
  const auto r = run_process_streaming(command, [&](std::string_view chunk) {
    seen += chunk;
    if (seen == "one") testing::write_file(flag, "");
    return true;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ending, Ending::exited);
  EXPECT_EQ(seen, "onetwo");
  EXPECT_TRUE(r->out.empty());
  EXPECT_EQ(r->err, "err\n");

  // A sink that refuses more ends the run as a stop would.
  std::size_t chunks = 0;
  const auto refused =
      run_process_streaming(shell("while :; do echo more; sleep 0.01; done", 20s), [&](std::string_view) {
        ++chunks;
        return false;
      });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->ending, Ending::stopped);
  EXPECT_GE(chunks, 1u);
}

// Descriptors of this process that any child inherits: those without
// close-on-exec (the test harness may pass some down to us).
std::set<int> inheritable_descriptors() {
  std::set<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) out.insert(fd);
  }
  return out;
}

TEST(ProcessRunner, TheChildInheritsNoDescriptorOfOurs) {
  // A private file this process holds open, as the node holds its stores.
  testing::TempDir dir;
  const int fd = open_private_file(dir / "held-open", O_WRONLY | O_CREAT);
  ASSERT_GE(fd, 0);
  std::set<int> expected = inheritable_descriptors();
  EXPECT_FALSE(expected.contains(fd));
  expected.insert({0, 1, 2});
  // What the program holds as it starts, each with what it points at; ls
  // itself holds the folder it lists (a target ending in "/fd").
  const auto r = run_ok(shell("exec ls -l /proc/self/fd"));
  ::close(fd);
  ASSERT_TRUE(r.succeeded()) << r.err;
  std::set<int> seen;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::string target = line.substr(arrow + 4);
    if (target.ends_with("/fd")) continue;
    const int n = std::stoi(line.substr(line.rfind(' ', arrow - 1) + 1));
    if (n == 0) {
      EXPECT_EQ(target, "/dev/null") << "standard input";
    }
    seen.insert(n);
  }
  EXPECT_TRUE(seen.contains(1) && seen.contains(2)) << r.out;
  for (const int n : seen) EXPECT_TRUE(expected.contains(n)) << "descriptor " << n << " leaked into the child";
}

}  // namespace
}  // namespace vhb::platform
