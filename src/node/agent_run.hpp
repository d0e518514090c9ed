#pragma once
// The headless node of `vantlerhub --agent`: starts the node with the
// default configuration, reports "agent ready", and runs until SIGINT or
// SIGTERM, then shuts the node down.
namespace vhb::node {

// The process exit code: 0 after an orderly shutdown, 1 when start-up failed.
int run_headless_agent();

}  // namespace vhb::node
