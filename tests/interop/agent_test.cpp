// `vantlerhub` as a process: its command line, the desktop module it loads,
// and `--agent` inside a network namespace of its own: it reports "agent
// ready", keeps its data directory to its owner, maps none of the window's
// libraries, and SIGTERM shuts it down with exit code 0.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "rt/version.hpp"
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
      {{"--version"}, 0, "vantlerhub " + std::string(vhb::rt::kProgramVersion) + "\n", ""},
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

// The desktop mode takes the module beside the program only when it is the
// program's own, byte for byte; otherwise (an older one left there, or none)
// the copy inside the program. Without a display each start ends at GTK's
// "cannot open display", past the module's loading, which the loader's
// report (LD_DEBUG) names.
TEST(Program, TheDesktopModuleBesideItIsTakenOnlyWhenItIsItsOwn) {
  const fs::path built_module = program().parent_path() / "vantlerhub-desktop.so";
  ASSERT_TRUE(fs::exists(built_module));
  const std::string module_bytes = vhb::testing::read_file(built_module);
  std::string altered = module_bytes;
  // The section headers' last byte: the loader never reads them.
  altered.back() = static_cast<char>(altered.back() ^ 1);
  struct Case {
    std::string name;
    std::optional<std::string> beside;  // the file beside the copy, or none
    bool from_beside;
  };
  const std::vector<Case> cases = {
      {"its own module", module_bytes, true},
      {"another module of the same size", altered, false},
      {"no module", std::nullopt, false},
  };
  for (const auto& c : cases) {
    vhb::testing::TempDir dir;
    // A second name of the program where it can be (a copy of the
    // sanitizers' build is a few hundred megabytes), else a copy.
    const fs::path copy = dir / "vantlerhub";
    std::error_code linked;
    fs::create_hard_link(program(), copy, linked);
    if (linked) {
      fs::copy_file(program(), copy);
      fs::permissions(copy, fs::perms(0755));
    }
    if (c.beside) vhb::testing::write_file(dir / "vantlerhub-desktop.so", *c.beside);
    const auto r =
        vhb::testing::run_process({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "HOME=" + dir.path().string(),
                                   "VHB_HOME=" + (dir / "data").string(), "LD_DEBUG=files", copy.string()},
                                  {}, std::chrono::seconds(60));
    EXPECT_EQ(r.exit_code, 1) << c.name << r.err;
    EXPECT_NE(r.err.find("cannot open display"), std::string::npos) << c.name << r.err;
    EXPECT_EQ(r.err.find("cannot load the desktop"), std::string::npos) << c.name << r.err;
    const bool beside = r.err.find("file=" + (dir / "vantlerhub-desktop.so").string()) != std::string::npos;
    const bool embedded = r.err.find("file=/proc/") != std::string::npos;
    EXPECT_EQ(beside, c.from_beside) << c.name << r.err;
    EXPECT_EQ(embedded, !c.from_beside) << c.name << r.err;
  }
}

// The node's default QUIC port, which the two-agent test closes to UDP.
constexpr int kQuicPort = 47821;

// A uid that no account on the machine uses: the "second local user".
constexpr uid_t kOtherUser = 61'423;

// One home folder: the data directory, the runtime directory of the socket
// and the configuration, none of them the user's; and a stand-in for the
// desktop's opener, so that a link the agent is asked to open opens (the
// machine's own may find no browser, and would say so).
struct AgentHome {
  vhb::testing::TempDir home;
  fs::path data_dir = home / "data" / "a" / "b";  // three levels the node creates
  fs::path runtime_dir = home / "run";
  fs::path bin_dir = home / "bin";

  AgentHome() {
    // Other users may pass through the home folder, as through a real one, so
    // only the data directory's own modes keep them out of it.
    fs::permissions(home.path(), fs::perms(0755));
    fs::create_directory(runtime_dir);
    fs::permissions(runtime_dir, fs::perms(0700));
    fs::create_directory(bin_dir);
    vhb::testing::write_file(bin_dir / "xdg-open", "#!/bin/sh\nexit 0\n");
    fs::permissions(bin_dir / "xdg-open", fs::perms(0755));
  }

  std::string path_variable() const {
    const char* inherited = std::getenv("PATH");
    return "PATH=" + bin_dir.string() + ":" + (inherited ? inherited : "/usr/bin:/bin");
  }

  // `vantlerhub --agent` in `ns`, its log joined to the output the test reads.
  // A umask that lets the group write must not matter.
  std::unique_ptr<vhb::testing::ChildProcess> start(const vhb::testing::NetworkNamespace& ns) const {
    return std::make_unique<vhb::testing::ChildProcess>(
        std::vector<std::string>{"ip", "netns", "exec", ns.name(), "env", "HOME=" + home.path().string(),
                                 path_variable(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                 "XDG_RUNTIME_DIR=" + runtime_dir.string(), "VHB_HOME=" + data_dir.string(),
                                 "VHB_LOG=info", "VHB_USB=off", "VHB_POLICY_FILE=" + (home / "no-policy.json").string(),
                                 "/bin/sh", "-c", "umask 002; exec \"$0\" --agent 2>&1", program().string()});
  }

  // The independent client in `args[0]`'s mode, run under `prefix` (a switch of user).
  vhb::testing::ProcessResult client(const std::vector<std::string>& args,
                                     const std::vector<std::string>& prefix = {}) const {
    // A copy every user can read: `prefix` may switch to another one.
    const vhb::testing::ReadableCopy script(vhb::testing::source_file("src/ipc/tests/ipc_client.py"));
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {vhb::testing::kSystemPython, script.path().string(), args[0], data_dir.string(),
                             runtime_dir.string()});
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return vhb::testing::run_process(argv, {}, std::chrono::seconds(240));
  }
};

// Whether an agent's socket is left in the runtime directory. (The lock file
// beside it stays: removing it could let two starts hold two different locks.)
bool has_socket(const fs::path& runtime_dir) {
  for (const auto& entry : fs::directory_iterator(runtime_dir / "vhb")) {
    if (entry.path().extension() == ".sock") return true;
  }
  return false;
}

// The output up to "agent ready" (its line last), or everything it wrote
// when it never got there.
std::pair<bool, std::string> wait_ready(vhb::testing::ChildProcess& agent) {
  std::string seen;
  while (auto line = agent.read_line(std::chrono::seconds(60))) {
    seen += *line + "\n";
    if (line->find("agent ready") != std::string::npos) return {true, seen};
  }
  return {false, seen};
}

class OneAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      ns = std::make_unique<vhb::testing::NetworkNamespace>("agent");
    } catch (const std::exception& e) {
      GTEST_SKIP() << "no network namespace here: " << e.what();
    }
  }
  // An agent of `h` that has reported "agent ready"; what it wrote until then goes to `seen`.
  std::unique_ptr<vhb::testing::ChildProcess> start_ready(std::string* seen) {
    auto agent = h.start(*ns);
    EXPECT_TRUE(agent->started()) << agent->start_error();
    auto [ready, output] = wait_ready(*agent);
    *seen = std::move(output);
    EXPECT_TRUE(ready) << *seen;
    return ready ? std::move(agent) : nullptr;
  }

  std::unique_ptr<vhb::testing::NetworkNamespace> ns;
  AgentHome h;
};

TEST_F(OneAgent, ReportsReadyKeepsItsDataPrivateAndShutsDownOnSigterm) {
  const auto& home = h.home;
  const fs::path data = home / "data";
  const fs::path& data_dir = h.data_dir;
  std::string seen;
  auto started = start_ready(&seen);
  ASSERT_TRUE(started);
  auto& agent = *started;
  ASSERT_EQ(::kill(agent.pid(), SIGTERM), 0);
  const auto result = agent.wait(std::chrono::seconds(30));
  EXPECT_EQ(result.exit_code, 0) << seen << result.out << result.err;
  EXPECT_TRUE(fs::exists(data_dir / "identity.key"));
  EXPECT_NE(seen.find((h.runtime_dir / "vhb" / "agent-").string()), std::string::npos) << seen;
  EXPECT_FALSE(fs::exists(data_dir / "agent.token"));
  EXPECT_FALSE(has_socket(h.runtime_dir)) << "the socket goes with the agent";
  // No Downloads folder in this home: what arrives goes into the data directory.
  EXPECT_TRUE(fs::is_directory(data_dir / "Received"));
  EXPECT_FALSE(fs::exists(home / "Downloads"));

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

// The window's libraries come only with the desktop module, which the
// headless mode never loads: an idle agent maps none of them.
TEST_F(OneAgent, MapsNoneOfTheWindowsLibraries) {
  std::string seen;
  auto agent = start_ready(&seen);
  ASSERT_TRUE(agent);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::string maps = vhb::testing::read_file("/proc/" + std::to_string(agent->pid()) + "/maps");
  // The process read is the node: its own program and the C library.
  EXPECT_NE(maps.find(program().string()), std::string::npos) << maps;
  EXPECT_NE(maps.find("/libc.so"), std::string::npos) << maps;
  for (const char* library : {"libwebkit2gtk", "libjavascriptcoregtk", "libgtk-3", "libgdk-3", "libayatana",
                              "libsecret", "vantlerhub-desktop"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  }
  const auto shutdown = h.client({"shutdown"});
  EXPECT_EQ(shutdown.exit_code, 0) << shutdown.out << shutdown.err;
  EXPECT_EQ(agent->wait(std::chrono::seconds(60)).exit_code, 0);
}

// The socket found from the data directory by an independent client, which
// replays the request readers' refusals and the state methods, runs the
// stream's and the handshake's refusals, then ends the agent with the local
// API's shutdown.
TEST_F(OneAgent, ServesItsSocketAndEndsOnTheShutdownMethod) {
  std::string seen;
  auto agent = start_ready(&seen);
  ASSERT_TRUE(agent);

  const auto replay = h.client(
      {"replay", vhb::testing::source_file("src/agent/tests/requests.jsonl").string(), std::to_string(agent->pid())});
  EXPECT_EQ(replay.exit_code, 0) << replay.out << replay.err;
  std::cout << replay.out;
  const auto refusals = h.client({"agent-refusals"});
  EXPECT_EQ(refusals.exit_code, 0) << refusals.out << refusals.err;
  std::cout << refusals.out;
  if (::geteuid() == 0) {
    // Another user cannot reach the socket; given the power to read the
    // token anyway, it is still closed before the handshake.
    const std::vector<std::string> other_user{"setpriv", "--reuid=" + std::to_string(kOtherUser),
                                              "--regid=" + std::to_string(kOtherUser), "--clear-groups"};
    const auto plain = h.client({"foreign"}, other_user);
    EXPECT_EQ(plain.out, "token unreadable: PermissionError\nconnect refused: PermissionError\n") << plain.err;
    auto with_override = other_user;
    with_override.insert(with_override.end(), {"--inh-caps=+dac_override", "--ambient-caps=+dac_override"});
    const auto privileged = h.client({"foreign"}, with_override);
    EXPECT_EQ(privileged.out, "token read\nclosed before the challenge\n") << privileged.err;
  }
  const auto shutdown = h.client({"shutdown"});
  EXPECT_EQ(shutdown.exit_code, 0) << shutdown.out << shutdown.err;
  const auto result = agent->wait(std::chrono::seconds(60));
  EXPECT_EQ(result.exit_code, 0) << seen << result.out;
  EXPECT_NE(result.out.find("agent stopping"), std::string::npos) << result.out;
  EXPECT_FALSE(fs::exists(h.data_dir / "agent.token"));
  EXPECT_FALSE(has_socket(h.runtime_dir));
}

// An endpoint that cannot be made (a runtime directory others may use, a
// socket path too long for an address) ends the start with its text and
// exit code 1, with nothing left behind.
TEST_F(OneAgent, AnEndpointThatCannotBeMadeEndsTheStartWithItsText) {
  const fs::path shared = h.runtime_dir / "vhb";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(0755));
  const fs::path deep = h.home / std::string(100, 'r');
  fs::create_directory(deep);
  fs::permissions(deep, fs::perms(0700));
  struct Case {
    fs::path runtime_dir;
    std::string starts;  // the printed error's start and end
    std::string ends;
  };
  const std::vector<Case> cases = {
      {h.runtime_dir, "vantlerhub: io: " + shared.string() + ": Permission denied\n", "Permission denied\n"},
      {deep, "vantlerhub: io: " + (deep / "vhb" / "agent-").string(), ".sock: File name too long\n"},
  };
  for (const auto& c : cases) {
    h.runtime_dir = c.runtime_dir;
    auto agent = h.start(*ns);
    const auto result = agent->wait(std::chrono::seconds(60));
    EXPECT_EQ(result.exit_code, 1) << result.out;
    const auto printed = result.out.find(c.starts);
    ASSERT_NE(printed, std::string::npos) << result.out;
    EXPECT_NE(result.out.find(c.ends, printed), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("agent ready"), std::string::npos) << result.out;
    EXPECT_FALSE(fs::exists(h.data_dir / "agent.token"));
  }
}

// One agent per data directory: a second start is refused while the first
// runs and leaves it serving; after the first is killed outright, its stale
// token and socket file stop nothing.
TEST_F(OneAgent, ASecondAgentIsRefusedAndAKilledOneLeavesNothingInTheWay) {
  std::string seen;
  auto first = start_ready(&seen);
  ASSERT_TRUE(first);
  const std::string token = vhb::testing::read_file(h.data_dir / "agent.token");

  auto second = h.start(*ns);
  const auto refused = second->wait(std::chrono::seconds(60));
  EXPECT_EQ(refused.exit_code, 1) << refused.out;
  EXPECT_NE(refused.out.find("vantlerhub: another agent is already running\n"), std::string::npos) << refused.out;
  EXPECT_EQ(vhb::testing::read_file(h.data_dir / "agent.token"), token);
  EXPECT_TRUE(first->running());

  first->kill();
  ASSERT_TRUE(fs::exists(h.data_dir / "agent.token")) << "a killed agent leaves its token behind";
  auto third = start_ready(&seen);
  ASSERT_TRUE(third);
  EXPECT_NE(vhb::testing::read_file(h.data_dir / "agent.token"), token);
  const auto shutdown = h.client({"shutdown"});
  EXPECT_EQ(shutdown.exit_code, 0) << shutdown.out << shutdown.err;
  EXPECT_EQ(third->wait(std::chrono::seconds(60)).exit_code, 0);
}

// Two agents on two hosts joined by one link, where UDP to the QUIC port is
// dropped so that TCP carries the link; an independent client pairs them
// through their sockets alone and ends both with the shutdown method.
// Two agents, A in `lan.a` and B in `lan.b`, started and ready, and the
// independent client's two-agent `mode` run against them; each agent's
// output once it has ended (the client shuts both down).
struct TwoAgents {
  AgentHome a_home;
  AgentHome b_home;
  vhb::testing::ProcessResult ended[2];
};

void run_two_agents(const vhb::testing::LanPair& lan, const std::string& mode, TwoAgents& two) {
  auto a = two.a_home.start(lan.a);
  auto b = two.b_home.start(lan.b);
  for (auto* agent : {a.get(), b.get()}) {
    ASSERT_TRUE(agent->started()) << agent->start_error();
    const auto [ready, seen] = wait_ready(*agent);
    ASSERT_TRUE(ready) << seen;
  }
  const auto driven = vhb::testing::run_process(
      {vhb::testing::kSystemPython, vhb::testing::source_file("src/ipc/tests/ipc_client.py").string(), mode,
       two.a_home.data_dir.string(), two.a_home.runtime_dir.string(), two.b_home.data_dir.string(),
       two.b_home.runtime_dir.string(), vhb::testing::LanPair::kAddressA},
      {}, std::chrono::seconds(240));
  ASSERT_EQ(driven.exit_code, 0) << driven.out << driven.err;  // the agents are killed with their handles
  std::cout << driven.out;
  two.ended[0] = a->wait(std::chrono::seconds(60));
  two.ended[1] = b->wait(std::chrono::seconds(60));
  for (const auto& ended : two.ended) EXPECT_EQ(ended.exit_code, 0) << ended.out;
}

TEST(Agent, TwoAgentsPairOverTcpDrivenOnlyThroughTheirSockets) {
  std::string why;
  auto lan = vhb::testing::LanPair::create(&why);
  if (!lan) GTEST_SKIP() << "no network namespaces here: " << why;
  if (vhb::testing::run_process({"nft", "--version"}).exit_code != 0) GTEST_SKIP() << "nft (nftables) is not installed";
  const std::string no_quic =
      "table inet vhb_test {\n chain input {\n  type filter hook input priority 0; policy accept;\n"
      "  udp dport " +
      std::to_string(kQuicPort) + " drop\n }\n}\n";
  for (const auto* ns : {&lan->a, &lan->b}) {
    const auto ruled = ns->run_process({"nft", "-f", "-"}, no_quic);
    ASSERT_EQ(ruled.exit_code, 0) << ruled.err;
  }
  TwoAgents two;
  run_two_agents(*lan, "pair", two);
  if (HasFatalFailure()) return;
  for (const auto* home : {&two.a_home, &two.b_home}) {
    EXPECT_FALSE(fs::exists(home->data_dir / "agent.token"));
    EXPECT_FALSE(has_socket(home->runtime_dir));
  }
}

// The reply of one local API call to `home`'s agent (the client's last line).
nlohmann::json call_agent(const AgentHome& home, const std::string& method) {
  const auto got = home.client({"call", method});
  std::string out = got.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return nlohmann::json::parse(out.substr(out.find_last_of('\n') + 1), nullptr, false);
}

// The connection state that `home`'s agent reports for `peer` ("" while it
// lists no such device or cannot be asked).
std::string state_of(const AgentHome& home, const std::string& peer) {
  const auto reply = call_agent(home, "get_state");
  if (!reply.is_object() || !reply.contains("ok")) return "";
  for (const auto& device : reply["ok"]["devices"]) {
    if (device["info"]["device_id"] == peer) return device["state"].get<std::string>();
  }
  return "";
}

std::string device_id_of(const AgentHome& home) {
  const auto reply = call_agent(home, "status");
  return reply.is_object() && reply.contains("ok") ? reply["ok"]["device_id"].get<std::string>() : "";
}

// Whether both agents read each other as connected before `limit` has
// passed; how long it took goes to `took`.
bool both_connected_within(const AgentHome& a, const std::string& a_id, const AgentHome& b, const std::string& b_id,
                           std::chrono::seconds limit, std::chrono::milliseconds* took) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < limit) {
    if (state_of(a, b_id) == "CONNECTED" && state_of(b, a_id) == "CONNECTED") {
      *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Two paired agents on one link are connected once they see each other, with
// nothing asked of them: right after pairing, and when one starts again.
TEST(Agent, PairedAgentsOnOneLinkConnectOnceTheySeeEachOther) {
  std::string why;
  auto lan = vhb::testing::LanPair::create(&why);
  if (!lan) GTEST_SKIP() << "no network namespaces here: " << why;
  AgentHome a_home;
  AgentHome b_home;
  auto a = a_home.start(lan->a);
  auto b = b_home.start(lan->b);
  for (auto* agent : {a.get(), b.get()}) {
    ASSERT_TRUE(agent->started()) << agent->start_error();
    const auto [ready, seen] = wait_ready(*agent);
    ASSERT_TRUE(ready) << seen;
  }
  const auto paired = vhb::testing::run_process(
      {vhb::testing::kSystemPython, vhb::testing::source_file("src/ipc/tests/ipc_client.py").string(), "pair",
       a_home.data_dir.string(), a_home.runtime_dir.string(), b_home.data_dir.string(), b_home.runtime_dir.string(),
       vhb::testing::LanPair::kAddressA, "keep"},
      {}, std::chrono::seconds(240));
  const std::string a_id = device_id_of(a_home);
  const std::string b_id = device_id_of(b_home);
  ASSERT_FALSE(a_id.empty() || b_id.empty()) << paired.out << paired.err;
  std::chrono::milliseconds took{};
  // The pairing's own connection ends with it; the session that follows is the
  // one discovery brings.
  EXPECT_TRUE(both_connected_within(a_home, a_id, b_home, b_id, std::chrono::seconds(5), &took))
      << paired.out << paired.err << state_of(a_home, b_id) << " / " << state_of(b_home, a_id);
  std::cout << "connected " << took.count() << " ms after pairing\n";

  ASSERT_EQ(b_home.client({"call", "shutdown"}).exit_code, 0);
  EXPECT_EQ(b->wait(std::chrono::seconds(60)).exit_code, 0);
  b = b_home.start(lan->b);
  ASSERT_TRUE(b->started()) << b->start_error();
  const auto [ready, seen] = wait_ready(*b);
  ASSERT_TRUE(ready) << seen;
  EXPECT_TRUE(both_connected_within(a_home, a_id, b_home, b_id, std::chrono::seconds(5), &took))
      << state_of(a_home, b_id) << " / " << state_of(b_home, a_id);
  std::cout << "connected " << took.count() << " ms after the second start\n";
  for (const auto* home : {&a_home, &b_home}) EXPECT_EQ(home->client({"call", "shutdown"}).exit_code, 0);
  EXPECT_EQ(a->wait(std::chrono::seconds(60)).exit_code, 0);
  EXPECT_EQ(b->wait(std::chrono::seconds(60)).exit_code, 0);
}

TEST(Agent, AStreamUnderGrantAskIsRefusedAtOnceWhenNobodyCanAnswerAndAskedWhenAClientCan) {
  std::string why;
  auto lan = vhb::testing::LanPair::create(&why);
  if (!lan) GTEST_SKIP() << "no network namespaces here: " << why;
  TwoAgents two;
  run_two_agents(*lan, "ask", two);
  if (HasFatalFailure()) return;
  // B logs the refusal as the refusals made where the grant is checked.
  const std::string& b_log = two.ended[1].out;
  EXPECT_NE(b_log.find("stream refused"), std::string::npos) << b_log;
  EXPECT_NE(b_log.find("url: requires confirmation"), std::string::npos) << b_log;
}

}  // namespace
