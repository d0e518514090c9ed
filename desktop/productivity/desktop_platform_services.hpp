#pragma once
// The providers this desktop puts into the node, in both modes that run a
// node inside this process (the window's back end and the headless agent).
#include "feature/platform_services.hpp"
#include "node/node_config.hpp"
#include "rt/task.hpp"

namespace vhb::productivity {

// The node's defaults, then the browser link opener (2), CUPS (5), the
// desktop notifier (7, when config.desktop_notifications), the input worker
// (8, when config.desktop_input; started here), the finder (11) and the
// session's screen lock (13). The clipboard (1) is the node's own, from
// config.desktop_clipboard at start. `executor` is the node's network executor.
feature::PlatformServices desktop_platform_services(const node::NodeConfig& config, rt::Executor executor);

// `vantlerhub --agent`: the headless node with these providers, its
// received files under the user's Downloads folder when that is there,
// otherwise under the data directory. The process exit code.
int run_headless_desktop_agent();

}  // namespace vhb::productivity
