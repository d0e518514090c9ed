// `vantlerhub --agent` as a process inside a network namespace of its own:
// it reports "agent ready", and SIGTERM shuts it down with exit code 0.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "testing/child_process.hpp"
#include "testing/netns.hpp"
#include "testing/temp_dir.hpp"

namespace {

TEST(Agent, ReportsReadyAndShutsDownOnSigterm) {
  std::unique_ptr<vhb::testing::NetworkNamespace> ns;
  try {
    ns = std::make_unique<vhb::testing::NetworkNamespace>("agent");
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no network namespace here: " << e.what();
  }
  vhb::testing::TempDir home;
  // The log goes to standard error; the fixed script joins it to the output
  // that the test reads.
  vhb::testing::ChildProcess agent({"ip", "netns", "exec", ns->name(), "env", "HOME=" + home.path().string(),
                                    "XDG_CONFIG_HOME=" + (home / "config").string(),
                                    "VHB_HOME=" + (home / "data").string(), "VHB_LOG=info",
                                    "VHB_POLICY_FILE=" + (home / "no-policy.json").string(), "/bin/sh", "-c",
                                    "exec \"$0\" --agent 2>&1", VHB_AGENT_BINARY});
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
  EXPECT_TRUE(std::filesystem::exists(home / "data" / "identity.key"));
  EXPECT_TRUE(std::filesystem::is_directory(home / "Downloads" / "Vantler"));
}

}  // namespace
