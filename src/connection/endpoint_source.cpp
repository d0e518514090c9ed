/*
 * Adapts the discovery service to the two lookup callbacks, each taking a strong hold on it per
 * call, and merges endpoint lists.
 */
#include "connection/endpoint_source.hpp"

#include <algorithm>

namespace vhb::connection {

EndpointSource discovery_endpoint_source(const discovery::Discovery& discovery) {
  return [weak = discovery.weak()](const identity::DeviceId& device) -> std::vector<transport::PeerEndpoint> {
    if (auto service = weak.lock()) return service->endpoints_of(device);
    return {};
  };
}

SightingSource discovery_sighting_source(const discovery::Discovery& discovery) {
  return [weak = discovery.weak()](const identity::DeviceId& device) -> std::optional<rt::Instant> {
    // Held until the return, so the service outlives the loop over its peers.
    auto service = weak.lock();
    if (!service) return std::nullopt;
    for (const auto& peer : service->peers()) {
      if (peer.info.device_id == device) return peer.last_seen;
    }
    return std::nullopt;
  };
}

std::vector<transport::PeerEndpoint> without_duplicates(std::vector<transport::PeerEndpoint> endpoints) {
  std::vector<transport::PeerEndpoint> out;
  out.reserve(endpoints.size());
  for (auto& e : endpoints) {
    // Searching the output keeps first-seen order, so the caller's preference survives: A, B, A
    // gives A, B.
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace vhb::connection
