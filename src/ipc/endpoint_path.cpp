/*
 * Turns a data directory into socket and lock paths, then makes and checks the directory that
 * holds them. endpoint_paths only computes, from the environment it is given;
 * prepare_endpoint_dirs touches the disk and must succeed before a socket is bound there. Failures
 * carry the path concerned, with an error code chosen here where no system call failed.
 */
#include "ipc/endpoint_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "codec/text.hpp"
#include "crypto/blake3.hpp"
#include "ipc/token.hpp"

namespace vhb::ipc {

namespace {

std::optional<std::filesystem::path> endpoint_env_path(const char* name) {
  const char* value = std::getenv(name);
  // Empty counts as unset: an empty runtime directory would otherwise give the relative path
  // "vhb".
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

IpcError endpoint_dir_error(const std::filesystem::path& dir, std::errc code) {
  return IpcError::io(dir.string(), std::make_error_code(code));
}

}  // namespace

std::string endpoint_name_hash(const std::filesystem::path& data_dir) {
  const std::string text = codec::to_lowercase(codec::utf8_lossy(data_dir.native()));
  const auto digest = crypto::blake3_hash(std::string_view(text));
  return hex_lower(digest).substr(0, 16);
}

EndpointEnvironment current_endpoint_environment() {
  EndpointEnvironment env;
  env.runtime_dir = endpoint_env_path("XDG_RUNTIME_DIR");
  env.temp_dir = endpoint_env_path("TMPDIR").value_or(std::filesystem::path("/tmp"));
  env.uid = ::geteuid();
  return env;
}

EndpointPaths endpoint_paths(const std::filesystem::path& data_dir, const EndpointEnvironment& env) {
  EndpointPaths paths;
  // For uid 1000 with no runtime directory and /tmp this is /tmp/vhb-1000; the uid keeps users
  // apart in a shared temp directory.
  const std::filesystem::path dir =
      env.runtime_dir ? *env.runtime_dir / "vhb" : env.temp_dir / ("vhb-" + std::to_string(env.uid));
  paths.private_dirs.push_back(dir);
  const std::string stem = "agent-" + endpoint_name_hash(data_dir);
  paths.socket = dir / (stem + ".sock");
  paths.lock = dir / (stem + ".lock");
  return paths;
}

EndpointPaths endpoint_paths(const std::filesystem::path& data_dir) {
  return endpoint_paths(data_dir, current_endpoint_environment());
}

boost::system::result<void, IpcError> check_private_dir(const std::filesystem::path& dir, uid_t uid) {
  struct stat st {};
  // lstat, not stat: a link must show up as itself, not as the directory it points to.
  if (::lstat(dir.c_str(), &st) != 0)
    return IpcError::io(dir.string(), std::error_code(errno, std::generic_category()));
  if (S_ISLNK(st.st_mode)) return endpoint_dir_error(dir, std::errc::too_many_symbolic_link_levels);
  if (!S_ISDIR(st.st_mode)) return endpoint_dir_error(dir, std::errc::not_a_directory);
  // One group or other bit is enough to refuse: 0750 & 077 leaves 050, while 0700 leaves 0.
  if (st.st_uid != uid || (st.st_mode & 077) != 0) return endpoint_dir_error(dir, std::errc::permission_denied);
  return {};
}

boost::system::result<void, IpcError> prepare_endpoint_dirs(const EndpointPaths& paths, uid_t uid) {
  if (paths.socket.native().size() > kMaxSocketPathBytes)
    return endpoint_dir_error(paths.socket, std::errc::filename_too_long);
  for (const auto& dir : paths.private_dirs) {
    // A directory that exists already is no error, but its owner and mode are unknown, so the
    // check below runs either way. mkdir makes a single level, hence the outermost-first order.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return IpcError::io(dir.string(), std::error_code(errno, std::generic_category()));
    if (auto checked = check_private_dir(dir, uid); !checked) return checked;
  }
  return {};
}

}  // namespace vhb::ipc
