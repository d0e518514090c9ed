#pragma once
// Obtains the desktop's back end: the agent that already serves this data
// directory, or a node started in this process that then offers the same
// IPC endpoint.
#include <boost/system/result.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "agent/ipc_entry.hpp"
#include "rt/task.hpp"

namespace vhb::shell {

inline constexpr std::string_view kLogTarget = "vhb_desktop_lib";

// VHB_HOME when set, else the per-user data directory.
std::filesystem::path desktop_home();

rt::Task<boost::system::result<agent::Backend, std::string>> start_desktop_backend(
    std::optional<std::filesystem::path> downloads);

bool is_local(const agent::Backend& backend);

// Removes the token an in-process endpoint published; an attached back end's
// token belongs to the other process. A missing file is no error.
void cleanup_backend(const agent::Backend& backend);

}  // namespace vhb::shell
