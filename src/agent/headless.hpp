#pragma once
// The headless agent of `vantlerhub --agent`: the node with the given
// configuration and the providers its host makes, served to local programs
// over the IPC endpoint until the local API's shutdown, SIGINT or SIGTERM.
#include <functional>

#include "feature/platform_services.hpp"
#include "node/node_config.hpp"
#include "rt/task.hpp"

namespace vhb::agent {

// Made on the network thread, with its executor, once the start goes on.
using PlatformServicesMaker = std::function<feature::PlatformServices(const node::NodeConfig&, rt::Executor)>;

// The process exit code: 0 after an orderly shutdown, 1 when the start
// failed (its text is printed on standard error).
int run_headless_agent(node::NodeConfig config, PlatformServicesMaker make_services);

}  // namespace vhb::agent
