#pragma once
// Where the agent of one data directory listens: a Unix domain socket in a
// directory of this user alone, named after the data directory so that one
// data directory has exactly one endpoint.
#include <boost/system/result.hpp>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ipc/ipc_error.hpp"

namespace vhb::ipc {

// sun_path holds 108 bytes with its terminating NUL.
inline constexpr std::size_t kMaxSocketPathBytes = 107;

// The first 16 digits of the lower-case hex BLAKE3 hash of the data
// directory's path, taken as text (U+FFFD for what is not UTF-8) and
// lower-cased: two spellings that differ only in case share one endpoint.
std::string endpoint_name_hash(const std::filesystem::path& data_dir);

struct EndpointPaths {
  // The directories the endpoint lives in, outermost first; each is made 0700.
  std::vector<std::filesystem::path> private_dirs;
  std::filesystem::path socket;  // .../agent-<16 hex>.sock
  std::filesystem::path lock;    // .../agent-<16 hex>.lock
};

// What the location depends on besides the data directory.
struct EndpointEnvironment {
  std::optional<std::filesystem::path> runtime_dir;  // XDG_RUNTIME_DIR
  std::filesystem::path temp_dir;                    // TMPDIR, else the system's
  uid_t uid = 0;
};

// This process's environment: XDG_RUNTIME_DIR and TMPDIR when set and not empty.
EndpointEnvironment current_endpoint_environment();

// $XDG_RUNTIME_DIR/vhb/agent-<hash>.sock, or <temp>/vhb-<uid>/agent-<hash>.sock
// without a runtime directory. Pure.
EndpointPaths endpoint_paths(const std::filesystem::path& data_dir, const EndpointEnvironment& env);
EndpointPaths endpoint_paths(const std::filesystem::path& data_dir);

// Whether `dir` is a directory (not a link to one) of user `uid` that group
// and others cannot use; the Io error names it when not.
boost::system::result<void, IpcError> check_private_dir(const std::filesystem::path& dir, uid_t uid);

// Creates the missing endpoint directories 0700 and checks every one of
// them, and refuses a socket path longer than a socket address can hold.
boost::system::result<void, IpcError> prepare_endpoint_dirs(const EndpointPaths& paths, uid_t uid);

}  // namespace vhb::ipc
