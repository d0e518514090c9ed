#include "connection/endpoint_source.hpp"

#include <algorithm>

namespace vhb::connection {

EndpointSource discovery_endpoint_source(const discovery::Discovery& discovery) {
  return [weak = discovery.weak()](const identity::DeviceId& device) -> std::vector<transport::PeerEndpoint> {
    if (auto service = weak.lock()) return service->endpoints_of(device);
    return {};
  };
}

std::vector<transport::PeerEndpoint> without_duplicates(std::vector<transport::PeerEndpoint> endpoints) {
  std::vector<transport::PeerEndpoint> out;
  out.reserve(endpoints.size());
  for (auto& e : endpoints) {
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace vhb::connection
