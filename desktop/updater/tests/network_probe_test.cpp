// The network check's script, its reading and its runner, the runner with
// stand-in programs in place of PowerShell.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <sstream>

#include "testing/temp_dir.hpp"
#include "updater/network_probe.hpp"

namespace vhb::updater {
namespace {

// The first line with text on it decides, with blanks trimmed and case ignored: after the empty
// lines Public|False is read, and the Private|True below it is not. Public or 0 means a public
// network, True a blocking firewall.
TEST(ParseNetworkProbe, Vectors) {
  struct Case {
    const char* output;
    bool public_network;
    bool firewall_blocked;
  };
  // The two halves are judged separately. "Publics|True" is no public network but still blocked,
  // "public" without a bar leaves the firewall unblocked, and "Public|True|x" keeps the public
  // network although its rest is no plain true.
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
  EXPECT_EQ(NetworkHint{}.serialize(), R"({"public_network":false,"firewall_blocked":false})");
}

TEST(NetworkProbeScript, StatementsAndQuotedPath) {
  // PowerShell takes the typographic ’ as a single quote too, so both kinds in the path must be
  // doubled or the string would end early.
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
  // A quote must be followed by its double, and the pair is stepped over together. This looks at
  // ASCII quotes; the exact text expected above covers the typographic ones.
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

// Runs the real command with only its program swapped for a shell script, so the arguments and the
// time limit are those of network_probe_command.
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
  // Blanks and line ends around the output are trimmed. A failing exit code voids even a complete
  // answer, while success without output is an empty text and not nothing.
  EXPECT_EQ(run_network_probe(stand_in("printf '  Public|True\\r\\n\\n'")), "Public|True");
  EXPECT_EQ(run_network_probe(stand_in("printf 'Public|True'; exit 1")), std::nullopt);
  EXPECT_EQ(run_network_probe(stand_in("exit 0")), "");
  // The script reaches the program as the last of its four arguments.
  EXPECT_EQ(
      run_network_probe(stand_in("[ \"$1 $2 $3\" = '-NoProfile -NonInteractive -Command' ] && [ $# = 4 ] && echo ok")),
      "ok");
  auto missing = network_probe_command("/opt/vhb/vantlerhub");
  missing.program = (dir_ / "no-such-program").string();
  EXPECT_EQ(run_network_probe(missing), std::nullopt);
}

// exec keeps the shell's process id, so the number in the pid file is that of the sleep itself.
TEST_F(NetworkProbeRunner, HangingProgramIsKilledAtTheLimit) {
  // The real limit: the run ends at 8 s with nothing, and the program is gone.
  auto command = stand_in("echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 600");
  auto answer = run_network_probe(command);
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_EQ(parse_network_probe(answer.value_or("")).serialize(),
            R"({"public_network":false,"firewall_blocked":false})");
  const auto pid = std::stoi(testing::read_file(dir_ / "pid"));
  // Signal 0 only asks whether the process exists. A zombie still does, so the runner must have
  // reaped the program as well as killed it.
  EXPECT_NE(::kill(pid, 0), 0);
}

// Stand-ins of ip, firewall-cmd, ufw and nft, alone on PATH: each answers the
// arguments it was given (joined by spaces) as set here, any others with exit
// code 64, and records each start as "<tool> <arguments>". A tool without
// replies is not there at all.
class ScriptedTools {
 public:
  struct Reply {
    std::string out;
    int code = 0;
    bool hang = false;
  };
  using Replies = std::map<std::string, std::map<std::string, Reply>>;

  // Writes one shell script per tool. It appends its call to the record, then a case on the joined
  // arguments picks the reply: a match prints its out file and exits with its code, anything else
  // falls through to exit 64.
  explicit ScriptedTools(const Replies& replies) {
    const auto bin = dir_ / "bin";
    std::filesystem::create_directory(bin);
    int n = 0;
    for (const auto& [tool, answers] : replies) {
      // PATH will hold nothing but these scripts, so they rely on the shell's own printf and call
      // cat and sleep by their full paths.
      std::string script = "#!/bin/sh\nprintf '%s %s\\n' '" + tool + "' \"$*\" >> '" + (dir_ / "record").string() +
                           "'\ncase \"$*\" in\n";
      for (const auto& [arguments, reply] : answers) {
        // Output goes through a file, so quotes and newlines in it need no escaping for the shell.
        // The counter runs across all tools and keeps the file names apart.
        const auto out = dir_ / ("out-" + std::to_string(n++));
        testing::write_file(out, reply.out);
        // Single quotes make the shell match the arguments literally, so they may not hold one
        // themselves. exec turns the shell into the sleep, leaving no child that keeps the output
        // open once the tool is killed.
        script += "  '" + arguments + "') " +
                  (reply.hang ? std::string("exec /bin/sleep 60")
                              : "/bin/cat '" + out.string() + "'; exit " + std::to_string(reply.code)) +
                  ";;\n";
      }
      script += "esac\nexit 64\n";
      testing::write_file(bin / tool, script);
      ::chmod((bin / tool).c_str(), 0755);
    }
    const char* path = ::getenv("PATH");
    // Copied, because the setenv below may invalidate the pointer that getenv gave.
    saved_path_ = path != nullptr ? path : "";
    ::setenv("PATH", bin.c_str(), 1);
  }
  // PATH belongs to the whole process, so whatever runs next depends on this putting it back.
  ~ScriptedTools() { ::setenv("PATH", saved_path_.c_str(), 1); }
  ScriptedTools(const ScriptedTools&) = delete;
  ScriptedTools& operator=(const ScriptedTools&) = delete;

  // The calls in the order they started. The scripts create the record on their first write, so a
  // missing one means that no tool ran.
  std::vector<std::string> asked() const {
    std::vector<std::string> out;
    if (!std::filesystem::exists(dir_ / "record")) return out;
    std::istringstream record(testing::read_file(dir_ / "record"));
    for (std::string line; std::getline(record, line);) out.push_back(line);
    return out;
  }

 private:
  testing::TempDir dir_;
  std::string saved_path_;
};

using Protocol = ListeningPort::Protocol;
// The desktop's listeners: the TCP transport, QUIC and the beacon.
const std::vector<ListeningPort> kPorts = {{Protocol::tcp, 47822}, {Protocol::udp, 47821}, {Protocol::udp, 47820}};

// Two default routes: the wired one has the lower metric.
const char* const kRoutes =
    R"([{"dst":"default","gateway":"192.0.2.1","dev":"wlan0","protocol":"dhcp","metric":600,"flags":[]},)"
    R"({"dst":"default","gateway":"198.51.100.1","dev":"eth0","protocol":"dhcp","metric":100,"flags":[]}])";

// Follows the layout of firewall-cmd --info-zone. Besides the lines that vary it has forward-ports
// and source-ports, which must not be read as "ports", and a rich rule that rejects a single
// address and must not count as blocking by itself.
std::string zone(const std::string& name, const std::string& target, const std::string& services,
                 const std::string& ports, const std::string& protocols = "") {
  return name + " (active)\n  target: " + target +
         "\n  icmp-block-inversion: no\n  interfaces: eth0\n  sources: \n"
         "  services: " +
         services + "\n  ports: " + ports + "\n  protocols: " + protocols +
         "\n  forward: yes\n  masquerade: no\n  forward-ports: \n  source-ports: \n  icmp-blocks: \n"
         "  rich rules: \n\trule family=\"ipv4\" source address=\"192.0.2.7\" reject\n";
}

std::string service(const std::string& name, const std::string& ports, const std::string& includes = "") {
  return name + "\n  ports: " + ports +
         "\n  protocols: \n  source-ports: \n  modules: \n  destination: \n  includes: " + includes + "\n  helpers: \n";
}

// Follows the layout of ufw status verbose. Incoming traffic is denied by default, so a port is
// open only if a rule allows it.
std::string ufw(const std::string& status, const std::string& rules) {
  return "Status: " + status +
         "\nLogging: on (low)\nDefault: deny (incoming), allow (outgoing), disabled (routed)\n"
         "New profiles: skip\n\nTo                         Action      From\n"
         "--                         ------      ----\n" +
         rules;
}

// An inet table whose input chain drops by policy and jumps to "lan" for
// the rules of the local network.
std::string nft(const std::string& policy, const std::string& lan_rules) {
  // The eth0 of kRoutes matches "eth*" and so reaches the lan chain. The two accepts before the
  // jump are for established connections and loopback, and must not be taken as opening a port to
  // the network.
  const std::string r = R"("family":"inet","table":"filter",)";
  return R"({"nftables":[{"metainfo":{"version":"1.0.6","json_schema_version":1}},)"
         R"({"table":{"family":"inet","name":"filter","handle":1}},)"
         R"({"chain":{)" +
         r + R"("name":"input","handle":1,"type":"filter","hook":"input","prio":0,"policy":")" + policy +
         R"("}},)"
         R"({"chain":{)" +
         r +
         R"("name":"lan","handle":2}},)"
         R"({"rule":{)" +
         r +
         R"("chain":"input","handle":3,"expr":[{"match":{"op":"in","left":{"ct":{"key":"state"}},"right":["established","related"]}},{"accept":null}]}},)"
         R"({"rule":{)" +
         r +
         R"("chain":"input","handle":4,"expr":[{"match":{"op":"==","left":{"meta":{"key":"iifname"}},"right":"lo"}},{"accept":null}]}},)"
         R"({"rule":{)" +
         r +
         R"("chain":"input","handle":5,"expr":[{"match":{"op":"==","left":{"meta":{"key":"iifname"}},"right":"eth*"}},{"jump":{"target":"lan"}}]}})" +
         lan_rules + "]}";
}

// The leading comma lets rules be appended by plain concatenation, and no rules at all still leave
// valid JSON. The counter between match and accept does not affect the verdict and has to be
// passed over.
std::string nft_rule(const std::string& match) {
  return R"(,{"rule":{"family":"inet","table":"filter","chain":"lan","handle":9,"expr":[{"match":)" + match +
         R"(},{"counter":{"packets":0,"bytes":0}},{"accept":null}]}})";
}

// The port is a plain number here and a range inside a set in kUdpRule, so both ways of writing a
// match are read. Together they cover kPorts; this one alone leaves 47820 and 47821 closed for
// UDP.
const std::string kTcpRule =
    nft_rule(R"({"op":"==","left":{"payload":{"protocol":"tcp","field":"dport"}},"right":47822})");
const std::string kUdpRule = nft_rule(
    R"({"op":"==","left":{"payload":{"protocol":"udp","field":"dport"}},"right":{"set":[{"range":[47820,47821]}]}})");

// Each case describes a machine by the tools it has and what they say. The route is asked first,
// then firewalld, ufw and nftables, moving on when one is absent, inactive or, as with ufw,
// refuses to answer. Once firewalld says it is running it stays in charge, even if its zone cannot
// be described.
TEST(LinuxNetworkCheck, EachAnswerOfTheSystemsTools) {
  using Reply = ScriptedTools::Reply;
  const Reply running{"running\n"};
  const Reply not_running{"not running\n", 252};
  const Reply no_zone{"no zone\n", 2};
  // Neither 22/tcp nor 546/udp is among kPorts, so a zone that admits just these two services
  // blocks.
  const Reply ssh = {service("ssh", "22/tcp")};
  const Reply dhcp = {service("dhcpv6-client", "546/udp")};
  const std::string routes = "-j -4 route show default";
  const std::string nft_args = "-j list ruleset";
  struct Case {
    const char* name;
    ScriptedTools::Replies replies;
    bool public_network;
    bool firewall_blocked;
    std::vector<std::string> asked;  // checked when not empty
  };
  // kRoutes lists wlan0 first with metric 600, yet the replies are for eth0 with 100, so the lower
  // metric has to win. One closed port is enough to block: the block zone opens 47822/tcp and
  // still counts as blocking. The protocol udp opens 47820 and 47821 at once, and the target
  // ACCEPT needs no list of ports. lan-peers and lan-beacon include each other, so following
  // includes must come to an end. In ufw the first matching rule counts: 47821/udp is denied
  // before 47820:47821/udp allows it.
  const Case cases[] = {
      {"no default route",
       {{"ip", {{routes, {"[]\n"}}}}, {"firewall-cmd", {{"--state", running}}}},
       false,
       false,
       {"ip " + routes}},
      {"no ip", {{"firewall-cmd", {{"--state", running}}}}, false, false, {}},
      {"an ip answer that is not JSON", {{"ip", {{routes, {"default via 192.0.2.1 dev eth0\n"}}}}}, false, false, {}},
      {"firewalld: the public zone with none of the ports open",
       {{"ip", {{routes, {kRoutes}}}},
        {"firewall-cmd",
         {{"--state", running},
          {"--get-zone-of-interface=eth0", {"public\n"}},
          {"--info-zone=public", {zone("public", "default", "ssh dhcpv6-client", "")}},
          {"--info-service=ssh", ssh},
          {"--info-service=dhcpv6-client", dhcp}}}},
       true,
       true,
       {"ip " + routes, "firewall-cmd --state", "firewall-cmd --get-zone-of-interface=eth0",
        "firewall-cmd --info-zone=public", "firewall-cmd --info-service=ssh",
        "firewall-cmd --info-service=dhcpv6-client"}},
      {"firewalld: a home zone that opens the ports",
       {{"ip", {{routes, {kRoutes}}}},
        {"firewall-cmd",
         {{"--state", running},
          {"--get-zone-of-interface=eth0", {"home\n"}},
          {"--info-zone=home", {zone("home", "default", "ssh", "47822/tcp 47820-47821/udp")}},
          {"--info-service=ssh", ssh}}}},
       false,
       false,
       {}},
      {"firewalld: the public zone that opens the ports, one through a protocol",
       {{"ip", {{routes, {kRoutes}}}},
        {"firewall-cmd",
         {{"--state", running},
          {"--get-zone-of-interface=eth0", {"public\n"}},
          {"--info-zone=public", {zone("public", "default", "", "47822/tcp", "udp")}}}}},
       true,
       false,
       {}},
      {"firewalld: no zone names the interface, the default zone drops and opens the ports",
       {{"ip", {{routes, {kRoutes}}}},
        {"firewall-cmd",
         {{"--state", running},
          {"--get-zone-of-interface=eth0", no_zone},
          {"--get-default-zone", {"drop\n"}},
          {"--info-zone=drop", {zone("drop", "DROP", "", "47820-47822/udp 47822/tcp")}}}}},
       true,
       false,
       {"ip " + routes, "firewall-cmd --state", "firewall-cmd --get-zone-of-interface=eth0",
        "firewall-cmd --get-default-zone", "firewall-cmd --info-zone=drop"}},
      {"firewalld: a zone that rejects, one port open",
       {{"ip", {{routes, {kRoutes}}}},
        {"firewall-cmd",
         {{"--state", running},
          {"--get-zone-of-interface=eth0", {"block\n"}},
          {"--info-zone=block", {zone("block", "%%REJECT%%", "", "47822/tcp")}}}}},
       true,
       true,
       {}},
      {"firewalld: the trusted zone admits everything",
       {{"ip", {{routes, {kRoutes}}}},
        {"firewall-cmd",
         {{"--state", running},
          {"--get-zone-of-interface=eth0", {"trusted\n"}},
          {"--info-zone=trusted", {zone("trusted", "ACCEPT", "", "")}}}}},
       false,
       false,
       {}},
      {"firewalld: a service and the one it includes open the ports",
       {{"ip", {{routes, {kRoutes}}}},
        {"firewall-cmd",
         {{"--state", running},
          {"--get-zone-of-interface=eth0", {"work\n"}},
          {"--info-zone=work", {zone("work", "default", "lan-peers", "")}},
          {"--info-service=lan-peers", {service("lan-peers", "47822/tcp", "lan-beacon")}},
          {"--info-service=lan-beacon", {service("lan-beacon", "47820/udp 47821/udp", "lan-peers")}}}}},
       false,
       false,
       {}},
      {"firewalld: the zone cannot be described; ufw is not asked",
       {{"ip", {{routes, {kRoutes}}}},
        {"firewall-cmd",
         {{"--state", running},
          {"--get-zone-of-interface=eth0", {"public\n"}},
          {"--info-zone=public", {"Authorization failed.\n", 11}}}},
        {"ufw", {{"status verbose", {ufw("active", "")}}}}},
       false,
       false,
       {"ip " + routes, "firewall-cmd --state", "firewall-cmd --get-zone-of-interface=eth0",
        "firewall-cmd --info-zone=public"}},
      {"ufw: rules allow every port",
       {{"ip", {{routes, {kRoutes}}}},
        {"firewall-cmd", {{"--state", not_running}}},
        {"ufw",
         {{"status verbose",
           {ufw("active",
                "22/tcp                     ALLOW IN    Anywhere\n"
                "47822/tcp                  ALLOW IN    192.0.2.0/24\n"
                "47820:47821/udp on eth0    ALLOW IN    Anywhere\n"
                "47822/tcp (v6)             ALLOW IN    Anywhere (v6)\n")}}}}},
       false,
       false,
       {"ip " + routes, "firewall-cmd --state", "ufw status verbose"}},
      {"ufw: a port denied before it is allowed",
       {{"ip", {{routes, {kRoutes}}}},
        {"ufw",
         {{"status verbose",
           {ufw("active",
                "47822/tcp                  ALLOW IN    Anywhere\n"
                "47821/udp                  DENY IN     Anywhere\n"
                "47820:47821/udp            ALLOW IN    Anywhere\n")}}}}},
       false,
       true,
       {}},
      {"ufw: the rules are for another interface",
       {{"ip", {{routes, {kRoutes}}}},
        {"ufw",
         {{"status verbose",
           {ufw("active",
                "47820:47822/udp on wlan0   ALLOW IN    Anywhere\n"
                "47822/tcp on wlan0         ALLOW IN    Anywhere\n")}}}}},
       false,
       true,
       {}},
      {"ufw inactive: an nftables input chain that drops, its rules accepting every port",
       {{"ip", {{routes, {kRoutes}}}},
        {"ufw", {{"status verbose", {"Status: inactive\n"}}}},
        {"nft", {{nft_args, {nft("drop", kTcpRule + kUdpRule)}}}}},
       false,
       false,
       {"ip " + routes, "ufw status verbose", "nft " + nft_args}},
      {"ufw needs root: an nftables input chain that drops, accepting only TCP",
       {{"ip", {{routes, {kRoutes}}}},
        {"ufw", {{"status verbose", {"ERROR: You need to be root to run this script\n", 1}}}},
        {"nft", {{nft_args, {nft("drop", kTcpRule)}}}}},
       false,
       true,
       {}},
      {"nftables accepting by policy is no firewall to ask",
       {{"ip", {{routes, {kRoutes}}}}, {"nft", {{nft_args, {nft("accept", "")}}}}},
       false,
       false,
       {}},
      {"nftables needs root",
       {{"ip", {{routes, {kRoutes}}}}, {"nft", {{nft_args, {"Operation not permitted\n", 1}}}}},
       false,
       false,
       {}},
      {"nothing but ip", {{"ip", {{routes, {kRoutes}}}}}, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew in each round, so the record holds this case's calls alone. Its destructor
    // restores PATH before the next round saves it.
    ScriptedTools tools(c.replies);
    const auto hint = check_network(kPorts);
    // The firewalld zone settles this: public, drop and block count as public, while home, work
    // and trusted do not. With ufw or nftables there is no zone and the expected value is false.
    EXPECT_EQ(hint.public_network, c.public_network);
    // Where no usable answer came, as from an nft that needs root, false is expected: only rules
    // that were actually read can report a block.
    EXPECT_EQ(hint.firewall_blocked, c.firewall_blocked);
    // Order and number count too, so a needless question fails the case, such as asking ufw after
    // firewalld said it is running.
    if (!c.asked.empty()) EXPECT_EQ(tools.asked(), c.asked);
  }
}

// slow_service hangs at its last question, when the zone is already known to be public, yet both
// fields are expected false: a partial finding is dropped. slow_route hangs at the very first
// question.
TEST(LinuxNetworkCheck, ToolsTooSlowForTheLimitGiveNoAnswer) {
  using Reply = ScriptedTools::Reply;
  const std::string routes = "-j -4 route show default";
  const ScriptedTools::Replies slow_service = {{"ip", {{routes, {kRoutes}}}},
                                               {"firewall-cmd",
                                                {{"--state", {"running\n"}},
                                                 {"--get-zone-of-interface=eth0", {"public\n"}},
                                                 {"--info-zone=public", {zone("public", "default", "ssh", "")}},
                                                 {"--info-service=ssh", Reply{"", 0, true}}}}};
  const ScriptedTools::Replies slow_route = {{"ip", {{routes, Reply{"", 0, true}}}}};
  for (const auto* replies : {&slow_service, &slow_route}) {
    ScriptedTools tools(*replies);
    const auto started = std::chrono::steady_clock::now();
    const auto hint = check_network(kPorts, std::chrono::milliseconds(1500));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(hint.public_network);
    EXPECT_FALSE(hint.firewall_blocked);
    // Shows that the check did reach the hanging tool and waited for it; the bound lies 100 ms
    // under the limit to leave room for timing.
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::seconds(20));  // the hanging stand-in was not waited for
  }
}

}  // namespace
}  // namespace vhb::updater
