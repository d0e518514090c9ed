// The adb client on the real process runner, against a fake adb executable
// (a shell script) for the cases no real client produces.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <fstream>
#include <thread>

#include "rt/spawn.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"
#include "transport_usb/adb_client.hpp"

namespace vhb::transport_usb {
namespace {

// A fake adb: `body` is a shell script's body; every call appends its
// arguments to calls.log first.
std::filesystem::path write_fake_adb(const testing::TempDir& dir, const std::string& body) {
  // The stream is a temporary, so the script is closed before chmod and before any test runs it; a
  // file still open for writing can't be executed. "$*" joins the arguments with spaces, giving
  // one log line for each call.
  const auto path = dir / "adb";
  std::ofstream(path) << "#!/bin/sh\necho \"$*\" >> '" << (dir / "calls.log").string() << "'\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// Gives an empty vector when the fake never ran, as the log is then missing.
std::vector<std::string> fake_adb_calls(const testing::TempDir& dir) {
  std::vector<std::string> lines;
  std::ifstream in(dir / "calls.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Declare the rig before the client: the client is then destroyed first, and the pool is joined
// while the io_context still exists.
struct ClientRig {
  boost::asio::io_context ioc;
  rt::WorkerPool pool{2};
  ~ClientRig() { pool.join(); }
};

TEST(AdbClientProcess, HangingCommandTimesOutAndLeavesNoProcess) {
  testing::TempDir dir;
  const auto pid_file = dir / "pid";
  // start-server exits at once, so only the command itself hangs. exec keeps the shell's pid, so
  // the number written by $$ is that of the running sleep.
  const auto adb =
      write_fake_adb(dir, "[ \"$1\" = start-server ] && exit 0\necho $$ > '" + pid_file.string() + "'\nexec sleep 30");
  ClientRig rig;
  AdbClient client(adb, process_adb_exec(rig.pool), std::chrono::seconds(1));
  auto r = testing::block_on_real(rig.ioc, client.run_command("S1", {"forward", "tcp:0", "tcp:47822"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "adb did not answer in time (command)");
  const int pid = std::stoi(testing::read_file(pid_file));
  bool gone = false;
  // Signal 0 only asks whether the pid exists. An unreaped child still counts as existing, so this
  // wants the process both killed and reaped, within 200 x 10 ms = 2 s.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST(AdbClientProcess, TwoFirstCommandsStartOneServer) {
  testing::TempDir dir;
  // The 0.3 s keeps start-server running while the second command arrives, so that one has to wait
  // for the start under way instead of making its own.
  const auto adb = write_fake_adb(dir, "[ \"$1\" = start-server ] && sleep 0.3\nexit 0");
  ClientRig rig;
  AdbClient client(adb, process_adb_exec(rig.pool));
  auto a = rt::spawn(rig.ioc.get_executor(), client.run_command(std::nullopt, {"devices", "-l"}));
  auto b = rt::spawn(rig.ioc.get_executor(), client.run_command(std::nullopt, {"devices", "-l"}));
  ASSERT_TRUE(testing::run_until_real(rig.ioc, [&] { return a.is_finished() && b.is_finished(); }));
  const auto calls = fake_adb_calls(dir);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "start-server"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "devices -l"), 2);
}

TEST(AdbClientProcess, ErrorWordOnStandardErrorFailsAndAdbRemovedIsNotFound) {
  testing::TempDir dir;
  // Exit code 0 on purpose: the failure can come only from the text on standard error.
  const auto adb = write_fake_adb(dir, "[ \"$1\" = start-server ] && exit 0\necho 'error: device offline' >&2\nexit 0");
  ClientRig rig;
  AdbClient client(adb, process_adb_exec(rig.pool));
  auto offline = testing::block_on_real(rig.ioc, client.run_command("S1", {"reverse", "tcp:47823", "tcp:4000"}));
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().kind(), AdbError::Kind::Offline);
  // The serial becomes "-s S1" ahead of the arguments. back() is used because start-server may be
  // logged earlier.
  EXPECT_EQ(fake_adb_calls(dir).back(), "-s S1 reverse tcp:47823 tcp:4000");
  std::filesystem::remove(adb);
  auto missing = testing::block_on_real(rig.ioc, client.run_command("S1", {"devices"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AdbError::Kind::NotFound);
}

// Sets an environment variable for the test's length.
struct ScopedAdbEnv {
  std::string name;
  std::optional<std::string> old;
  ScopedAdbEnv(std::string n, const std::optional<std::string>& value) : name(std::move(n)) {
    // The value is copied at once, since setenv may invalidate getenv's pointer. An empty `old`
    // means the variable was unset, which differs from set but empty.
    if (const char* v = std::getenv(name.c_str())) old = v;
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // Nested guards on one name unwind in reverse order, each restoring what it found.
  ~ScopedAdbEnv() {
    if (old) {
      ::setenv(name.c_str(), old->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
};

TEST(LocateAdb, ConfiguredThenVariableThenSdkFoldersThenPathThenHome) {
  testing::TempDir dir;
  const auto base = write_fake_adb(dir, "");
  // copy_file carries the permission bits over, so each copy is executable too.
  const auto make = [&](const std::string& sub) {
    std::filesystem::create_directories(dir / sub);
    std::filesystem::copy_file(base, dir / sub / "adb");
    return dir / sub / "adb";
  };
  const auto on_path = make("bin");
  const auto in_sdk = make("sdk2/platform-tools");
  const auto in_home = make("home/Android/Sdk/platform-tools");
  // PATH and HOME point into the temporary folder, so an adb installed on the machine can't be
  // found by accident.
  ScopedAdbEnv v("VHB_ADB", std::nullopt), h("ANDROID_HOME", (dir / "sdk1").string()),
      r("ANDROID_SDK_ROOT", (dir / "sdk2").string()), p("PATH", (dir / "bin").string()),
      home("HOME", (dir / "home").string());
  // sdk1 is never created, so the lookup passes ANDROID_HOME and reaches ANDROID_SDK_ROOT before
  // the copy on PATH.
  EXPECT_EQ(locate_adb(std::nullopt), in_sdk);
  // A configured path that doesn't exist ends the lookup with nothing, although sdk2 holds an adb.
  EXPECT_EQ(locate_adb(dir / "missing"), std::nullopt);
  EXPECT_EQ(locate_adb(on_path), on_path);
  {
    // An empty variable counts as unset, but below, one that names a folder ends the lookup
    // without a fallback.
    ScopedAdbEnv empty("VHB_ADB", "");
    EXPECT_EQ(locate_adb(std::nullopt), in_sdk);
  }
  {
    ScopedAdbEnv folder("VHB_ADB", (dir / "bin").string());
    EXPECT_EQ(locate_adb(std::nullopt), std::nullopt);
  }
  {
    // These guards add up until the closing brace: each one takes away the place that answered
    // before it. The empty entry between the PATH colons must not stop the search from reaching
    // HOME.
    ScopedAdbEnv no_sdk("ANDROID_SDK_ROOT", std::nullopt);
    EXPECT_EQ(locate_adb(std::nullopt), on_path);
    ScopedAdbEnv no_path("PATH", (dir / "nothing").string() + "::" + (dir / "also-nothing").string());
    EXPECT_EQ(locate_adb(std::nullopt), in_home);
    ScopedAdbEnv no_home("HOME", (dir / "nothing").string());
    EXPECT_EQ(locate_adb(std::nullopt), std::nullopt);
  }
}

}  // namespace
}  // namespace vhb::transport_usb
