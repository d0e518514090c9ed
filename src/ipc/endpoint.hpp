#pragma once
// The agent's side of the endpoint: the first-instance lock, the listening
// socket and the token, made once per agent start and ended by the accept loop.
#include <boost/system/result.hpp>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ipc/endpoint_path.hpp"
#include "ipc/ipc_error.hpp"
#include "platform/file_lock.hpp"

namespace vhb::ipc {

class AgentEndpoint {
 public:
  AgentEndpoint(AgentEndpoint&& other) noexcept;
  AgentEndpoint& operator=(AgentEndpoint&&) = delete;
  AgentEndpoint(const AgentEndpoint&) = delete;
  ~AgentEndpoint();

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const EndpointPaths& paths() const { return paths_; }
  const std::string& token() const { return token_; }
  // The listening socket (close-on-exec, non-blocking); -1 once taken.
  int listen_fd() const { return listen_fd_; }
  // Hands the listening socket to its new owner (the accept loop's acceptor).
  int take_listen_fd();

  // Removes the token file and the socket, then gives up the lock, in that
  // order: a new agent may start only once nothing of this one is left.
  void close();

 private:
  friend boost::system::result<AgentEndpoint, IpcError> create_agent_endpoint(const std::filesystem::path&,
                                                                              const EndpointEnvironment&);
  AgentEndpoint(std::filesystem::path data_dir, EndpointPaths paths, platform::FileLock lock, int listen_fd,
                std::string token);

  std::filesystem::path data_dir_;
  EndpointPaths paths_;
  std::optional<platform::FileLock> lock_;
  int listen_fd_ = -1;
  std::string token_;
};

// Takes the first-instance lock (held elsewhere: AlreadyRunning, and the
// other agent's token stays untouched), drops a stale socket, binds,
// makes the socket 0600, listens, and only then writes a new token file.
boost::system::result<AgentEndpoint, IpcError> create_agent_endpoint(const std::filesystem::path& data_dir,
                                                                     const EndpointEnvironment& env);
boost::system::result<AgentEndpoint, IpcError> create_agent_endpoint(const std::filesystem::path& data_dir);

// The uid of the process at the other end of a connected Unix socket.
std::optional<uid_t> socket_peer_uid(int fd);

}  // namespace vhb::ipc
