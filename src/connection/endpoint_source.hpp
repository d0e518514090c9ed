#pragma once
// Where the connection manager learns a device's endpoints beyond the ones
// the trust store keeps (discovery, a rendezvous service).
#include <functional>
#include <optional>
#include <vector>

#include "discovery/discovery.hpp"
#include "identity/device_id.hpp"
#include "rt/clock.hpp"
#include "transport/peer_endpoint.hpp"

namespace vhb::connection {

// Called from any thread, while the manager's source lock is held: it must not
// call back into the manager.
using EndpointSource = std::function<std::vector<transport::PeerEndpoint>(const identity::DeviceId&)>;

// When the local network last heard from the device (monotonic), none when
// it is not in the table. Same rules as an EndpointSource.
using SightingSource = std::function<std::optional<rt::Instant>(const identity::DeviceId&)>;

// The endpoints discovery last saw for the device (Discovery::endpoints_of).
// Holds the service weakly: once it is gone the source gives nothing.
EndpointSource discovery_endpoint_source(const discovery::Discovery& discovery);

// The latest sighting of the device in discovery's table; weak like the above.
SightingSource discovery_sighting_source(const discovery::Discovery& discovery);

// `endpoints` with every later duplicate (same kind, equal address) removed.
std::vector<transport::PeerEndpoint> without_duplicates(std::vector<transport::PeerEndpoint> endpoints);

}  // namespace vhb::connection
