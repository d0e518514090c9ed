// Browser share links end to end: `vantlerhub --agent` and the rendezvous
// test server (serving the share-link page) in one namespace, Debian's
// Chromium in the other, joined by a veth pair. share_browser.py drives the
// agent through its socket and the browser through the page's buttons.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "testing/child_process.hpp"
#include "testing/netns.hpp"
#include "testing/paths.hpp"
#include "testing/process.hpp"
#include "testing/rendezvous_server.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

fs::path from_test_binary(const char* relative) {
  return (vhb::testing::test_binary_dir() / relative).lexically_normal();
}

// Base64 of the SHA-256 of the certificate's public key, as Chromium pins it.
std::string spki_pin(const fs::path& cert) {
  // The path goes in as the shell's $0, not as part of the script text, so spaces or quotes in it
  // do no harm. -A keeps the Base64 on one line.
  auto r = vhb::testing::run_process(
      {"sh", "-c",
       "openssl x509 -pubkey -noout -in \"$0\" | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | "
       "openssl base64 -A",
       cert.string()});
  // An empty string stands for failure; the test stops on it before the browser is involved.
  return r.exit_code == 0 ? r.out : std::string();
}

TEST(ShareBrowser, LinksOpenedInChromiumThroughThePage) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's chromium is not installed";
  std::string why;
  auto lan = vhb::testing::LanPair::create(&why);
  if (!lan) GTEST_SKIP() << "no network namespaces here: " << why;

  // This prefix puts server, agent and driver script into namespace a. The agent can therefore
  // reach the server as localhost, while the site address has to be the one on the veth link,
  // which the browser's side can reach. Hence the server listens on 0.0.0.0.
  const std::vector<std::string> in_a = {"ip", "netns", "exec", lan->a.name()};
  vhb::testing::RendezvousServer server(
      vhb::testing::source_file("tests/rendezvous/server.js"), in_a,
      {"--host", "0.0.0.0", "--site", from_test_binary(VHB_SHARE_PAGE_FROM_TEST_BINARY).string()});
  ASSERT_TRUE(server.started()) << server.start_error();
  const auto pin = spki_pin(server.cert_file());
  ASSERT_FALSE(pin.empty());
  const auto port = std::to_string(server.https_port());

  vhb::testing::TempDir home;
  const auto data_dir = home / "data";
  const auto runtime_dir = home / "run";
  fs::create_directories(runtime_dir);
  fs::permissions(runtime_dir, fs::perms(0700));
  std::vector<std::string> agent_argv = in_a;
  // Home, configuration, runtime and data directories all lie in the temporary directory, apart
  // from the user's own. The shell merges standard error into the output read below, and exec
  // replaces it with the program, so the kill at the end reaches the agent and not a shell in
  // front of it.
  agent_argv.insert(
      agent_argv.end(),
      {"env", "HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
       "XDG_RUNTIME_DIR=" + runtime_dir.string(), "VHB_HOME=" + data_dir.string(), "VHB_LOG=info", "VHB_USB=off",
       "VHB_POLICY_FILE=" + (home / "no-policy.json").string(), "VHB_RENDEZVOUS=https://localhost:" + port,
       std::string("VHB_SITE=https://") + vhb::testing::LanPair::kAddressA + ":" + port + "/",
       "SSL_CERT_FILE=" + server.ca_file().string(), "NO_PROXY=*", "/bin/sh", "-c", "exec \"$0\" --agent 2>&1",
       from_test_binary(VHB_PROGRAM_FROM_TEST_BINARY).string()});
  vhb::testing::ChildProcess agent(agent_argv);
  ASSERT_TRUE(agent.started()) << agent.start_error();
  std::string seen;
  bool ready = false;
  // The 60 seconds apply to each line, not to the whole start. What was read is kept to explain a
  // failure.
  while (auto line = agent.read_line(std::chrono::seconds(60))) {
    seen += *line + "\n";
    if (line->find("agent ready") != std::string::npos) {
      ready = true;
      break;
    }
  }
  ASSERT_TRUE(ready) << seen;

  // Kept beside the test binary, since the temporary home goes away with the test.
  const auto shot = vhb::testing::test_binary_dir() / "share_page_offer.png";
  std::vector<std::string> driver = in_a;
  // The script runs next to the agent, whose socket it needs, and gets the name of namespace b for
  // the browser.
  driver.insert(driver.end(),
                {vhb::testing::kSystemPython, vhb::testing::source_file("tests/interop/share_browser.py").string(),
                 data_dir.string(), runtime_dir.string(), home.path().string(), lan->b.name(), pin, shot.string()});
  auto run = vhb::testing::run_process(driver, {}, std::chrono::seconds(600));
  std::cout << run.out;
  // EXPECT, not ASSERT, so that a failed run still gets to the kill below.
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(fs::exists(shot));
  agent.kill();
}

}  // namespace
