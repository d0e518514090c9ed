#pragma once
// Browser share links of this node: a link's progress as node events. The
// node's methods and the task that serves one link are in share_links.cpp.
#include <cstdint>
#include <functional>
#include <string>

#include "node/node_event.hpp"
#include "share_link/links.hpp"

namespace vhb::node {

// Publishes share_progress {id, sent, total}; nobody listening is no failure.
std::function<void(std::uint64_t, std::uint64_t)> share_progress_reporter(std::string id, NodeEventSender events);

}  // namespace vhb::node
