#pragma once
// The headless agent of `vantlerhub --agent`: the node with the default
// configuration, served to local programs over the IPC endpoint until the
// local API's shutdown, SIGINT or SIGTERM.
namespace vhb::agent {

// The process exit code: 0 after an orderly shutdown, 1 when the start
// failed (its text is printed on standard error).
int run_headless_agent();

}  // namespace vhb::agent
