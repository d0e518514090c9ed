#pragma once
// Connects to a trusted device as soon as it is seen on the local network, so
// that its state is the truth while nobody has asked for anything yet: once
// when discovery finds it, and once when a device that discovery already
// sees becomes trusted (paired, or unblocked). Never for a blocked device, one
// the organisation's policy does not allow, one with a session or a connect
// already under way.
#include <memory>

#include "discovery/discovered_peer.hpp"
#include "rt/broadcast.hpp"
#include "trust/trust_change.hpp"

namespace vhb::node {

class Node;

// Starts the two watching tasks on the node's executor; they hold the node
// weakly and end with their channels. Each connect runs under the node's
// token with the connect loop's passes.
void connect_discovered_devices(const std::shared_ptr<Node>& node,
                                rt::BroadcastReceiver<discovery::DiscoveryEvent> discovered,
                                rt::BroadcastReceiver<trust::TrustChange> trust_changes);

}  // namespace vhb::node
