// The network check's script, its reading and its runner, the runner with
// stand-in programs in place of PowerShell.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "testing/temp_dir.hpp"
#include "updater/network_probe.hpp"

namespace vhb::updater {
namespace {

TEST(ParseNetworkProbe, Vectors) {
  struct Case {
    const char* output;
    bool public_network;
    bool firewall_blocked;
  };
  const Case cases[] = {
      {"Public|True", true, true},
      {"Private|False", false, false},
      {"DomainAuthenticated|True", false, true},
      {"0|false", true, false},
      {"public", true, false},
      {"PUBLIC | TRUE", true, true},
      {"\n\n  \r\nPublic|False\r\nPrivate|True", true, false},
      {"", false, false},
      {"   ", false, false},
      {"Public|True|x", true, false},
      {"Publics|True", false, true},
      {"1|true", false, true},
  };
  for (const auto& c : cases) {
    auto hint = parse_network_probe(c.output);
    EXPECT_EQ(hint.public_network, c.public_network) << c.output;
    EXPECT_EQ(hint.firewall_blocked, c.firewall_blocked) << c.output;
  }
  EXPECT_EQ((NetworkHint{true, false}).serialize(), R"({"public_network":true,"firewall_blocked":false})");
  EXPECT_EQ(network_hint().serialize(), R"({"public_network":false,"firewall_blocked":false})");
}

TEST(NetworkProbeScript, StatementsAndQuotedPath) {
  const std::string exe = "C:\\Users\\O'Brien\\Tools ’x’\\vantlerhub.exe";
  const std::string script = network_probe_script(exe);
  EXPECT_TRUE(script.starts_with("$ErrorActionPreference='SilentlyContinue'; $r = Get-NetRoute "));
  EXPECT_TRUE(script.ends_with("; Write-Output \"$cat|$blocked\""));
  EXPECT_NE(script.find("-Program 'C:\\Users\\O''Brien\\Tools ’’x’’\\vantlerhub.exe' | Get-NetFirewallRule"),
            std::string::npos)
      << script;
  // Inside the path's string every quote comes in a pair: the string ends only where it should.
  const auto open = script.find("-Program '") + 10;
  const auto close = script.find("' | Get-NetFirewallRule");
  std::string_view inside = std::string_view(script).substr(open, close - open);
  for (std::size_t i = 0; i < inside.size(); ++i) {
    if (inside[i] == '\'') {
      ASSERT_EQ(inside[i + 1], '\'') << inside;
      ++i;
    }
  }
  auto command = network_probe_command(exe);
  EXPECT_EQ(command.program, "powershell.exe");
  EXPECT_EQ(command.arguments, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", script}));
  EXPECT_EQ(command.time_limit, std::chrono::milliseconds(8000));
}

class NetworkProbeRunner : public ::testing::Test {
 protected:
  platform::ProcessCommand stand_in(const std::string& body) {
    auto program = dir_ / "probe";
    testing::write_file(program, "#!/bin/sh\n" + body + "\n");
    ::chmod(program.c_str(), 0755);
    auto command = network_probe_command("/opt/vhb/vantlerhub");
    command.program = program.string();
    return command;
  }
  testing::TempDir dir_;
};

TEST_F(NetworkProbeRunner, OutcomesOfTheProgram) {
  EXPECT_EQ(run_network_probe(stand_in("printf '  Public|True\\r\\n\\n'")), "Public|True");
  EXPECT_EQ(run_network_probe(stand_in("printf 'Public|True'; exit 1")), std::nullopt);
  EXPECT_EQ(run_network_probe(stand_in("exit 0")), "");
  // The script reaches the program as the last of its four arguments.
  EXPECT_EQ(run_network_probe(stand_in("[ \"$1 $2 $3\" = '-NoProfile -NonInteractive -Command' ] && [ $# = 4 ] && echo ok")),
            "ok");
  auto missing = network_probe_command("/opt/vhb/vantlerhub");
  missing.program = (dir_ / "no-such-program").string();
  EXPECT_EQ(run_network_probe(missing), std::nullopt);
}

TEST_F(NetworkProbeRunner, HangingProgramIsKilledAtTheLimit) {
  // The real limit: the run ends at 8 s with nothing, and the program is gone.
  auto command = stand_in("echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 600");
  auto answer = run_network_probe(command);
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_EQ(parse_network_probe(answer.value_or("")).serialize(), R"({"public_network":false,"firewall_blocked":false})");
  const auto pid = std::stoi(testing::read_file(dir_ / "pid"));
  EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace vhb::updater
