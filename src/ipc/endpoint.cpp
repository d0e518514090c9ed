/*
 * Brings up the agent's listening socket and takes it down again. Until the AgentEndpoint is
 * built, listen_at closes its own descriptor on failure; from then on the object cleans up. The
 * held lock marks that duty: a moved-from or closed object has none and touches no files.
 */
#include "ipc/endpoint.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "ipc/token.hpp"

namespace vhb::ipc {

namespace {

std::error_code endpoint_errno() { return {errno, std::generic_category()}; }

// Listens at `path` (already free); the descriptor, or the failed step's error.
boost::system::result<int, IpcError> listen_at(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return IpcError::io(endpoint_errno());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Relies on prepare_endpoint_dirs having refused longer paths: 107 bytes plus the NUL fill the
  // 108 of sun_path.
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  auto fail = [&](const IpcError& e) -> boost::system::result<int, IpcError> {
    ::close(fd);
    return e;
  };
  // bind creates the file, but connects are refused until listen, so with the chmod in between no
  // client gets in under the mode the umask left.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return fail(IpcError::io(path.string(), endpoint_errno()));
  // The directory is ours alone already; the socket is too.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // Read before unlink and close, either of which may overwrite errno.
    const auto ec = endpoint_errno();
    ::unlink(path.c_str());
    return fail(IpcError::io(path.string(), ec));
  }
  return fd;
}

}  // namespace

AgentEndpoint::AgentEndpoint(std::filesystem::path data_dir, EndpointPaths paths, platform::FileLock lock,
                             int listen_fd, std::string token)
    : data_dir_(std::move(data_dir)),
      paths_(std::move(paths)),
      lock_(std::move(lock)),
      listen_fd_(listen_fd),
      token_(std::move(token)) {}

// Emptying the source's lock and setting its descriptor to -1 keeps its destructor from removing
// files that the new object now answers for.
AgentEndpoint::AgentEndpoint(AgentEndpoint&& other) noexcept
    : data_dir_(std::move(other.data_dir_)),
      paths_(std::move(other.paths_)),
      lock_(std::exchange(other.lock_, std::nullopt)),
      listen_fd_(std::exchange(other.listen_fd_, -1)),
      token_(std::move(other.token_)) {}

AgentEndpoint::~AgentEndpoint() { close(); }

int AgentEndpoint::take_listen_fd() { return std::exchange(listen_fd_, -1); }

void AgentEndpoint::close() {
  if (!lock_) return;
  // Already -1 when take_listen_fd handed the socket on, and closing it is then the new owner's
  // task; the files and the lock are still dealt with here.
  if (listen_fd_ >= 0) ::close(std::exchange(listen_fd_, -1));
  std::error_code ignored;
  std::filesystem::remove(token_file_path(data_dir_), ignored);
  std::filesystem::remove(paths_.socket, ignored);
  lock_.reset();
}

boost::system::result<AgentEndpoint, IpcError> create_agent_endpoint(const std::filesystem::path& data_dir,
                                                                     const EndpointEnvironment& env) {
  EndpointPaths paths = endpoint_paths(data_dir, env);
  if (auto prepared = prepare_endpoint_dirs(paths, env.uid); !prepared) return prepared.error();
  auto lock = platform::FileLock::try_acquire(paths.lock, platform::FileLock::Mode::exclusive);
  if (!lock) return IpcError::io(paths.lock.string(), lock.error());
  if (!lock->has_value()) return IpcError::already_running();
  // Whoever held the lock before us is gone: a socket left at the path is stale.
  if (::unlink(paths.socket.c_str()) != 0 && errno != ENOENT)
    return IpcError::io(paths.socket.string(), endpoint_errno());
  auto fd = listen_at(paths.socket);
  if (!fd) return fd.error();
  std::string token = new_agent_token();
  // Built before the token is written, so that a failed write destroys it and with it the socket,
  // the descriptor and the lock.
  AgentEndpoint endpoint(data_dir, std::move(paths), std::move(**lock), *fd, token);
  if (auto written = write_token_file(data_dir, token); !written) return written.error();  // endpoint closes itself
  return endpoint;
}

boost::system::result<AgentEndpoint, IpcError> create_agent_endpoint(const std::filesystem::path& data_dir) {
  return create_agent_endpoint(data_dir, current_endpoint_environment());
}

std::optional<uid_t> socket_peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // On Linux these are the credentials recorded when the connection was made, not those of whoever
  // holds the other end now.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return cred.uid;
}

}  // namespace vhb::ipc
