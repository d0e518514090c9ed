#pragma once
// One entry of the discovered-peer table, and the events that report changes
// of the table.
#include <variant>
#include <vector>

#include "discovery/beacon_record.hpp"
#include "discovery/discovery_source.hpp"
#include "identity/device_id.hpp"
#include "rt/clock.hpp"
#include "transport/peer_endpoint.hpp"

namespace vhb::discovery {

// Fixed bounds of the table.
inline constexpr std::size_t kMaxPeers = 128;
inline constexpr std::size_t kMaxEndpointsPerPeer = 8;

struct DiscoveredPeer {
  BeaconRecord info;  // the latest sighting's record, replaced whole
  // Every distinct endpoint formed from the sightings, in the order first
  // seen; never reordered or shortened while the peer stays.
  std::vector<transport::PeerEndpoint> endpoints;
  rt::Instant last_seen{};                           // monotonic time of the latest sighting
  DiscoverySource source = DiscoverySource::Beacon;  // path of the latest sighting

  bool operator==(const DiscoveredPeer&) const = default;
};

struct DiscoveryEvent {
  // A sighting reached a peer whose endpoint list was empty before it.
  struct Found {
    DiscoveredPeer peer;
    bool operator==(const Found&) const = default;
  };
  // The peer left the table (pruned or evicted).
  struct Lost {
    identity::DeviceId device_id;
    bool operator==(const Lost&) const = default;
  };
  std::variant<Found, Lost> value;

  bool operator==(const DiscoveryEvent&) const = default;
};

}  // namespace vhb::discovery
