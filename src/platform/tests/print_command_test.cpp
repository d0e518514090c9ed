/*
 * Checks what a print command hands back: its standard output when it succeeds, and one line of
 * text for the user when it fails. The commands are small shell scripts written to a temporary
 * folder. They run through a worker pool while the test drives the io_context, and the last test
 * checks that giving up on a run also ends its process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/print_command.hpp"
#include "rt/spawn.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::platform {
namespace {

TEST(PrintCommandTest, OutcomesAsTheUserReadsThem) {
  testing::TempDir dir;
  // Writes an executable script and returns its path, so each row below can define its program in
  // place.
  const auto script = [&](const std::string& name, const std::string& body) {
    const auto path = dir / name;
    testing::write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path.string();
  };
  struct Case {
    std::string name;
    PrintCommand command;
    bool ok;
    std::string text;
  };
  // Output is kept byte for byte, with its spaces and final line break, while error text is
  // trimmed. If nothing is left after trimming, the exit status is shown instead. Only the slow
  // case sets a time limit: 200 ms against a sleep of five seconds.
  const std::vector<Case> cases = {
      {"output kept as it is", {script("ok", "printf ' done \\n'; echo 'a warning' >&2"), {}}, true, " done \n"},
      {"arguments without a shell",
       {script("args", "printf '%s|' \"$@\""), {"a b", "'q'", "$HOME"}},
       true,
       "a b|'q'|$HOME|"},
      {"the C locale", {script("env", "printf '%s %s' \"$LC_ALL\" \"$LANG\""), {}}, true, "C C"},
      {"standard error trimmed", {script("err", "echo '  paper jam  ' >&2; exit 3"), {}}, false, "paper jam"},
      {"only white space on error", {script("blank", "echo '   ' >&2; exit 1"), {}}, false, "exit status exit code: 1"},
      {"a signal", {script("killed", "kill -9 $$"), {}}, false, "exit status signal: 9"},
      {"too slow",
       {script("slow", "exec sleep 5"), {}, std::chrono::milliseconds(200)},
       false,
       "the print system did not answer in time"},
  };
  boost::asio::io_context ioc;
  rt::WorkerPool workers(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ran = testing::block_on_real(ioc, run_print_command(workers, c.command));
    // Which side of the result may be read depends on this check, and a mismatch prints whichever
    // text there is.
    ASSERT_EQ(bool(ran), c.ok) << (ran ? *ran : ran.error());
    EXPECT_EQ(ran ? *ran : ran.error(), c.text);
  }
  // The program does not exist, so the failure comes from starting it and has its own wording.
  const auto missing = testing::block_on_real(ioc, run_print_command(workers, {(dir / "none").string(), {}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "print system not found: No such file or directory");
  workers.join();
  EXPECT_EQ(exit_status_text(1), "exit code: 1");
  // A small code is shown in decimal, a large one like this in hexadecimal.
  EXPECT_EQ(exit_status_text(0xC0000005u), "exit code: 0xc0000005");
}

TEST(PrintCommandTest, DroppedRunLeavesNoProcess) {
  testing::TempDir dir;
  const auto pid_file = dir / "pid";
  const auto program = dir / "hangs";
  // The pid is written to a .new file and then renamed, so the pid file is complete as soon as it
  // exists. exec keeps the shell's pid, so the number recorded is also that of the sleep.
  testing::write_file(program, "#!/bin/sh\necho $$ > '" + pid_file.string() + ".new'; mv '" + pid_file.string() +
                                   ".new' '" + pid_file.string() + "'\nexec sleep 60\n");
  ::chmod(program.c_str(), 0755);
  boost::asio::io_context ioc;
  rt::WorkerPool workers(1);
  auto running = rt::spawn(ioc.get_executor(), run_print_command(workers, {program.string(), {}}));
  ASSERT_TRUE(testing::run_until_real(
      ioc, [&] { return std::filesystem::exists(pid_file); }, std::chrono::seconds(10)));
  const pid_t pid = std::stoi(testing::read_file(pid_file));
  // Signal 0 sends nothing and only tests whether the process exists. This shows it was alive
  // before the abort.
  ASSERT_EQ(::kill(pid, 0), 0);
  // The sleep would last 60 seconds, so a process gone within the 10-second waits below was ended
  // by the abort and not by itself.
  running.abort();
  ASSERT_TRUE(testing::run_until_real(
      ioc, [&] { return running.is_finished(); }, std::chrono::seconds(10)));
  // Killed and reaped well before its time limit: the pid is gone.
  ASSERT_TRUE(testing::run_until_real(
      ioc, [&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, std::chrono::seconds(10)));
  workers.join();
}

}  // namespace
}  // namespace vhb::platform
