// `vantlerhub` as a process: its command line, and `--agent` inside a
// network namespace of its own: it reports "agent ready", keeps its data
// directory to its owner, and SIGTERM shuts it down with exit code 0.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/child_process.hpp"
#include "testing/netns.hpp"
#include "testing/paths.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

fs::path program() { return (vhb::testing::test_binary_dir() / VHB_PROGRAM_FROM_TEST_BINARY).lexically_normal(); }

TEST(Program, UnknownOptionsAreRefusedWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // expected in standard output
    std::string err;  // expected in standard error
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, 2, "", "unknown option: --bogus\n\nUsage: vantlerhub"},
      {{"--minimized", "-x"}, 2, "", "unknown option: -x\n"},
      {{"--Minimized"}, 2, "", "unknown option: --Minimized\n"},
      {{"--minimized=1"}, 2, "", "unknown option: --minimized=1\n"},
      {{"--help"}, 0, "Usage: vantlerhub", ""},
      {{"--version"}, 0, "vantlerhub ", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {program().string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = vhb::testing::run_process(argv, {}, std::chrono::seconds(30));
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args[0] << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args[0] << r.err;
  }
}

// A uid that no account on the machine uses: the "second local user".
constexpr uid_t kOtherUser = 61'423;

TEST(Agent, ReportsReadyKeepsItsDataPrivateAndShutsDownOnSigterm) {
  std::unique_ptr<vhb::testing::NetworkNamespace> ns;
  try {
    ns = std::make_unique<vhb::testing::NetworkNamespace>("agent");
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no network namespace here: " << e.what();
  }
  vhb::testing::TempDir home;
  // Other users may pass through the home folder, as through a real one, so
  // only the data directory's own modes keep them out of it.
  fs::permissions(home.path(), fs::perms(0755));
  const fs::path data = home / "data";
  const fs::path data_dir = data / "a" / "b";  // three levels the node creates
  // The log goes to standard error; the fixed script joins it to the output
  // that the test reads. A umask that lets the group write must not matter.
  vhb::testing::ChildProcess agent({"ip", "netns", "exec", ns->name(), "env", "HOME=" + home.path().string(),
                                    "XDG_CONFIG_HOME=" + (home / "config").string(),
                                    "VHB_HOME=" + data_dir.string(), "VHB_LOG=info",
                                    "VHB_POLICY_FILE=" + (home / "no-policy.json").string(), "/bin/sh", "-c",
                                    "umask 002; exec \"$0\" --agent 2>&1", program().string()});
  ASSERT_TRUE(agent.started()) << agent.start_error();
  bool ready = false;
  std::string seen;
  while (auto line = agent.read_line(std::chrono::seconds(60))) {
    seen += *line + "\n";
    if (line->find("agent ready") != std::string::npos) {
      ready = true;
      break;
    }
  }
  ASSERT_TRUE(ready) << seen;
  ASSERT_EQ(::kill(agent.pid(), SIGTERM), 0);
  const auto result = agent.wait(std::chrono::seconds(30));
  EXPECT_EQ(result.exit_code, 0) << seen << result.out << result.err;
  EXPECT_TRUE(fs::exists(data_dir / "identity.key"));
  EXPECT_TRUE(fs::is_directory(home / "Downloads" / "Vantler"));

  for (const auto& level : {data, data / "a", data_dir}) EXPECT_EQ(vhb::testing::file_mode(level), 0700u) << level;
  std::vector<fs::path> files;
  std::vector<fs::path> dirs = {data_dir};
  for (const auto& entry : fs::recursive_directory_iterator(data_dir)) {
    if (entry.is_directory()) {
      dirs.push_back(entry.path());
      EXPECT_EQ(vhb::testing::file_mode(entry.path()), 0700u) << entry.path();
    } else {
      files.push_back(entry.path());
      EXPECT_EQ(vhb::testing::file_mode(entry.path()), 0600u) << entry.path();
    }
  }
  EXPECT_FALSE(files.empty());

  if (::geteuid() != 0) GTEST_SKIP() << "checking as a second user needs root (setpriv)";
  auto as_other_user = [](const std::vector<std::string>& command) {
    std::vector<std::string> argv = {"setpriv", "--reuid=" + std::to_string(kOtherUser),
                                     "--regid=" + std::to_string(kOtherUser), "--clear-groups", "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    return vhb::testing::run_process(argv, {}, std::chrono::seconds(30));
  };
  // The check itself works: the other user can list the home folder.
  ASSERT_EQ(as_other_user({"ls", home.path().string()}).exit_code, 0);
  for (const auto& dir : dirs) EXPECT_NE(as_other_user({"ls", dir.string()}).exit_code, 0) << dir;
  for (const auto& file : files) EXPECT_NE(as_other_user({"cat", file.string()}).exit_code, 0) << file;
}

}  // namespace
