#include "ipc/ipc_error.hpp"

namespace vhb::ipc {

IpcError IpcError::endpoint_unverified() {
  return {Kind::endpoint_unverified,
          "the agent endpoint could not prove its identity (another program may be impersonating the agent, or an "
          "older agent is still running \u2014 restart the app)"};
}

IpcError IpcError::io(const std::error_code& error) { return {Kind::io, "io: " + error.message()}; }

IpcError IpcError::io(std::string_view what, const std::error_code& error) {
  return {Kind::io, fmt::format("io: {}: {}", what, error.message())};
}

}  // namespace vhb::ipc
