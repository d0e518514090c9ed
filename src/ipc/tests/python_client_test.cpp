// The agent's socket driven from outside by an independent client
// (/usr/bin/python3, proofs by b3sum), in real time.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "ipc/client.hpp"
#include "ipc/endpoint.hpp"
#include "ipc/server.hpp"
#include "ipc/token.hpp"
#include "ipc_test_support.hpp"
#include "rt/spawn.hpp"
#include "testing/drive.hpp"
#include "testing/paths.hpp"
#include "testing/process.hpp"

namespace vhb::ipc {
namespace {

// Serves an agent on a background thread, so the test's thread is free to block while the Python
// client runs.
class AgentOnAThread : public ::testing::Test {
 protected:
  // The endpoint exists and the server is spawned before the thread starts, so the two threads do
  // not work on the io_context at once during setup. If the endpoint fails, ASSERT leaves before
  // the thread is made, which is why TearDown asks whether it is joinable.
  void SetUp() override {
    handler->set_pushes(pushes);
    auto endpoint = create_agent_endpoint(data_dir, env);
    ASSERT_TRUE(endpoint) << endpoint.error().display();
    server = rt::spawn(ioc.get_executor(), serve_agent_socket(std::move(*endpoint), handler, pushes, stop));
    thread = std::thread([this] { ioc.run(); });
  }
  // The order matters: the cancel ends the server, dropping the work guard lets run() return once
  // nothing is left to do, and only then can the join succeed. With the guard still held the join
  // would wait forever.
  void TearDown() override {
    stop.cancel();
    work.reset();
    if (thread.joinable()) thread.join();
  }

  // The prefix goes in front of the interpreter, so a command such as setpriv starts the client
  // under another user.
  testing::ProcessResult run_client(const std::vector<std::string>& prefix, const std::string& mode) {
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(),
                {testing::kSystemPython, client_script.path().string(), mode, data_dir.string(), dir.path().string()});
    return testing::run_process(argv, {}, std::chrono::seconds(120));
  }

  // Declared before the guard and the task handle and so destroyed after them.
  boost::asio::io_context ioc;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{ioc.get_executor()};
  // Readable by the other users the tests switch to.
  testing::ReadableCopy client_script{testing::source_file("src/ipc/tests/ipc_client.py")};
  vhb::testing::TempDir dir;
  std::filesystem::path data_dir = dir / "Data Dir";
  EndpointEnvironment env = test::test_endpoint_env(dir.path());
  std::shared_ptr<test::ScriptedHandler> handler = std::make_shared<test::ScriptedHandler>();
  PushSender pushes{1024};
  rt::CancellationToken stop;
  rt::TaskHandle<void> server;
  std::thread thread;
};

TEST_F(AgentOnAThread, AnIndependentClientIsServedAndRefusedAsTheProtocolSays) {
  const auto r = run_client({}, "refusals");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
  std::cout << r.out;
}

// Two barriers are tested one after the other. First the file modes keep the other user from the
// token and the socket; then a capability lifts those modes, and the server has to turn the
// connection away by itself.
TEST_F(AgentOnAThread, AnotherUserCannotConnectAndWithTheTokenIsClosedBeforeTheHandshake) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another uid with setpriv needs root";
  const std::vector<std::string> other_user{"setpriv", "--reuid=54321", "--regid=54321", "--clear-groups"};
  const auto plain = run_client(other_user, "foreign");
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out, "token unreadable: PermissionError\nconnect refused: PermissionError\n") << plain.err;

  auto with_override = other_user;
  // dac_override skips the permission checks on files but leaves the uid as it is. The capability
  // must be inheritable before it can be ambient, and ambient is what carries it through exec for
  // a user who is not root.
  with_override.insert(with_override.end(), {"--inh-caps=+dac_override", "--ambient-caps=+dac_override"});
  const auto privileged = run_client(with_override, "foreign");
  EXPECT_EQ(privileged.exit_code, 0) << privileged.err;
  EXPECT_EQ(privileged.out, "token read\nclosed before the challenge\n") << privileged.err;
}

// Existence is not enough, as the file can be seen after it is created but before its text is
// written.
bool ready_text(const std::filesystem::path& file) {
  return std::filesystem::exists(file) && vhb::testing::read_file(file) == "ready";
}

// An impostor at the agent's path: the socket file is ours, the program
// behind it another user's. Our client learns it from SO_PEERCRED and sends
// nothing, the hello included.
TEST(IpcImpostor, AListenerOfAnotherUserBehindOurSocketIsRefusedBeforeAnyByte) {
  if (::geteuid() != 0) GTEST_SKIP() << "a listener of another uid behind our socket needs root";
  vhb::testing::TempDir dir;
  const auto data_dir = dir / "data";
  const auto env = test::test_endpoint_env(dir.path());
  // A valid token is in place, so the client does not fail for want of one and the refusal comes
  // from the check of the peer.
  ASSERT_TRUE(write_token_file(data_dir, new_agent_token()));
  const auto paths = endpoint_paths(data_dir, env);
  ASSERT_TRUE(prepare_endpoint_dirs(paths, env.uid));
  const auto ready = dir / "ready";
  testing::ProcessResult impostor;
  // run_process returns only with the finished result, so it needs a thread of its own while the
  // client connects from this one.
  std::thread runner([&] {
    impostor =
        testing::run_process({testing::kSystemPython, testing::source_file("src/ipc/tests/ipc_client.py").string(),
                              "impostor", paths.socket.string(), ready.string()},
                             {}, std::chrono::seconds(60));
  });
  // Waits at most 400 times 25 ms, about 10 seconds.
  for (int i = 0; i < 400 && !ready_text(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (!ready_text(ready)) {
    // The join comes first because the runner writes `impostor`, and because destroying a thread
    // still joinable would end the whole program.
    runner.join();
    FAIL() << "the impostor did not start: " << impostor.err;
  }
  boost::asio::io_context ioc;
  auto client = testing::block_on_real(ioc, ipc_connect(data_dir, env));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), IpcError::endpoint_unverified());
  client = IpcError::not_running();  // closes our end
  // After the join the result is complete and can be read without a race.
  runner.join();
  EXPECT_EQ(impostor.out, "received 0 bytes\n") << impostor.err;
}

}  // namespace
}  // namespace vhb::ipc
