/*
 * Checks which names the agent's socket and lock get, which directories are accepted to hold them,
 * and how one agent at a time owns them along with the token file. The path tests compare computed
 * names and need nothing on disk, while the others make real directories and sockets below a
 * temporary directory that plays the runtime directory. Each of the latter takes its environment
 * from runtime_env and its file names from endpoint_paths or from the endpoint itself, so a test
 * looks at the files the endpoint really uses.
 */
#include "ipc/endpoint.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ipc/token.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::ipc {
namespace {

// The uid is the real effective one because the directories a test makes belong to it. The
// temporary directory is a path outside the test's own, so a wrong fallback to it cannot pass for
// the runtime directory.
EndpointEnvironment runtime_env(const std::filesystem::path& runtime_dir) {
  return {.runtime_dir = runtime_dir, .temp_dir = "/nonexistent", .uid = ::geteuid()};
}

TEST(EndpointPath, TheNameHashIgnoresCaseAndTellsDirectoriesApart) {
  const std::string a = endpoint_name_hash("/home/u/Data");
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a, endpoint_name_hash("/HOME/U/data"));
  // The bytes c3 84 and c3 a4 are the UTF-8 forms of one letter in upper and lower case. Folding
  // only A to Z would leave 84 and a4 different and give two hashes for one name.
  EXPECT_EQ(endpoint_name_hash("/tmp/\xc3\x84rger"), endpoint_name_hash("/tmp/\xc3\xa4rger"));
  EXPECT_NE(a, endpoint_name_hash("/home/u/Data2"));
}

TEST(EndpointPath, TheSocketIsInTheRuntimeDirectoryElseInAUserFolderOfTheTemporaryOne) {
  const std::string hash = endpoint_name_hash("/d");
  const auto with_runtime = endpoint_paths("/d", {.runtime_dir = "/run/user/1000", .temp_dir = "/tmp", .uid = 1000});
  EXPECT_EQ(with_runtime.socket, "/run/user/1000/vhb/agent-" + hash + ".sock");
  EXPECT_EQ(with_runtime.lock, "/run/user/1000/vhb/agent-" + hash + ".lock");
  // Only the folder below the runtime directory is listed as private; the runtime directory itself
  // is not.
  EXPECT_EQ(with_runtime.private_dirs, std::vector<std::filesystem::path>{"/run/user/1000/vhb"});
  // The temporary directory is shared between users, so here the uid is part of the folder name:
  // uid 1000 gives vhb-1000.
  const auto without = endpoint_paths("/d", {.runtime_dir = std::nullopt, .temp_dir = "/var/tmp", .uid = 1000});
  EXPECT_EQ(without.socket, "/var/tmp/vhb-1000/agent-" + hash + ".sock");
}

TEST(EndpointPath, EndpointDirectoriesMustBeThisUsersAloneAndTheirPathShortEnough) {
  testing::TempDir dir;
  const uid_t uid = ::geteuid();
  // Made 0700 whatever the umask.
  const auto made = endpoint_paths("/d", runtime_env(dir.path()));
  ASSERT_TRUE(prepare_endpoint_dirs(made, uid));
  EXPECT_EQ(testing::file_mode(dir / "vhb"), 0700u);

  // The mode is set with chmod after creation because the umask may already have taken the group
  // and other bits away, and this case needs them present.
  std::filesystem::create_directory(dir / "open");
  ::chmod((dir / "open").c_str(), 0755);
  std::filesystem::create_directory(dir / "real");
  // The link leads to a real directory of the same user, and the expected error is the one for
  // links, so the check has to judge the path itself and not what it leads to.
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  testing::write_file(dir / "file", "x");
  struct Case {
    std::filesystem::path path;
    std::string error_end;
  };
  const Case cases[] = {
      {dir / "open", "Permission denied"},
      {dir / "link", "Too many levels of symbolic links"},
      {dir / "file", "Not a directory"},
  };
  for (const auto& c : cases) {
    auto checked = check_private_dir(c.path, uid);
    ASSERT_FALSE(checked) << c.path;
    EXPECT_EQ(checked.error().display(), "io: " + c.path.string() + ": " + c.error_end);
  }
  // The directory was accepted for `uid` above, so the expected owner is all that differs. Asking
  // for uid + 1 tests this without root, which a real change of owner would need.
  EXPECT_FALSE(check_private_dir(dir / "vhb", uid + 1)) << "another user's directory";

  EndpointPaths too_long = made;
  // The slash and kMaxSocketPathBytes letters make a path one byte over the limit. The directories
  // in this copy are still the good ones, so the length alone can cause the refusal.
  too_long.socket = "/" + std::string(kMaxSocketPathBytes, 'x');
  auto refused = prepare_endpoint_dirs(too_long, uid);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), IpcError::Kind::io);
  EXPECT_NE(refused.error().display().find("File name too long"), std::string::npos);
}

TEST(AgentEndpoint, TheFirstAgentWinsAndASecondLeavesItsTokenAlone) {
  testing::TempDir dir;
  const auto data_dir = dir / "data";
  const auto env = runtime_env(dir.path());
  auto first = create_agent_endpoint(data_dir, env);
  ASSERT_TRUE(first) << first.error().display();
  const auto token = testing::read_file(data_dir / "agent.token");
  EXPECT_EQ(token, first->token());
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(testing::file_mode(data_dir / "agent.token"), 0600u);
  EXPECT_EQ(testing::file_mode(first->paths().socket), 0600u);
  EXPECT_TRUE(std::filesystem::is_socket(first->paths().socket));
  EXPECT_GE(first->listen_fd(), 0);

  // The first endpoint is still open here. Reading the token again afterwards shows that the loser
  // gave up before writing one of its own, which would have locked out the clients of the running
  // agent.
  auto second = create_agent_endpoint(data_dir, env);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), "another agent is already running");
  EXPECT_EQ(testing::read_file(data_dir / "agent.token"), token);

  // The path is copied before close(), so the check below does not depend on what a closed
  // endpoint still reports.
  const auto socket = first->paths().socket;
  first->close();
  EXPECT_FALSE(std::filesystem::exists(data_dir / "agent.token"));
  EXPECT_FALSE(std::filesystem::exists(socket));
  auto third = create_agent_endpoint(data_dir, env);
  ASSERT_TRUE(third) << third.error().display();
  EXPECT_NE(third->token(), token);
}

TEST(AgentEndpoint, AStaleSocketAndTokenOfADeadAgentBlockNothing) {
  testing::TempDir dir;
  const auto data_dir = dir / "data";
  const auto env = runtime_env(dir.path());
  const auto paths = endpoint_paths(data_dir, env);
  ASSERT_TRUE(prepare_endpoint_dirs(paths, env.uid));
  // What a killed agent leaves: a socket nobody listens on and its token; its lock went with it.
  const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The size plus one copies the terminating null too. prepare_endpoint_dirs has accepted the
  // length of this path just before.
  std::memcpy(addr.sun_path, paths.socket.c_str(), paths.socket.native().size() + 1);
  // bind creates the socket file, and closing the descriptor does not remove it. A later bind to
  // the same path fails with "address in use" unless the file is unlinked first, which is what the
  // new endpoint has to cope with.
  ASSERT_EQ(::bind(dead, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(dead);
  ASSERT_TRUE(write_token_file(data_dir, std::string(64, '0')));

  auto endpoint = create_agent_endpoint(data_dir, env);
  ASSERT_TRUE(endpoint) << endpoint.error().display();
  EXPECT_NE(testing::read_file(data_dir / "agent.token"), std::string(64, '0'));
  EXPECT_TRUE(std::filesystem::is_socket(paths.socket));
}

}  // namespace
}  // namespace vhb::ipc
