#pragma once
// The discovery service: the table of devices seen on the local network, fed
// by the UDP beacon and by mDNS, with its changes on a broadcast channel.
// Copies of a Discovery are handles on the same state.
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/result.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "discovery/beacon_record.hpp"
#include "discovery/discovered_peer.hpp"
#include "rt/broadcast.hpp"
#include "rt/cancellation.hpp"
#include "rt/task.hpp"

namespace vhb::discovery {

class InterfaceWatch;

inline constexpr std::size_t kDiscoveryEventCapacity = 64;
// A peer is stale when more than this has passed since its last sighting.
inline constexpr rt::Duration kPeerStaleAfter = std::chrono::seconds(20);
inline constexpr rt::Duration kPrunePeriod = std::chrono::seconds(5);

class Discovery {
 public:
  // An empty table, a fresh event channel and a fresh cancellation token;
  // starts nothing.
  explicit Discovery(identity::DeviceId own_device_id);

  // Starts the pruning task on `ex`, once per service: later calls do nothing,
  // even after the task has ended. It runs its timer only while the table
  // holds a peer: an empty table has nothing to age out.
  void start(rt::Executor ex) const;

  // The interfaces that the beacon and mDNS follow: one watch for both,
  // started on `ex` by the first call and ended by the cancellation token.
  std::shared_ptr<InterfaceWatch> interfaces(rt::Executor ex) const;

  // One sighting: `record` announced from `from` by `source`. Forms the quic
  // and tcp endpoints of `from` and the announced ports (none when `from` is a
  // loopback, unspecified or multicast address), merges them into the peer and
  // publishes Found when the peer had no endpoint before. A sighting of this
  // device's own id changes nothing.
  void observe(BeaconRecord record, const boost::asio::ip::address& from, DiscoverySource source) const;

  // A copy of every peer, in no particular order.
  std::vector<DiscoveredPeer> peers() const;
  // The peer's endpoints; empty when the id is not in the table.
  std::vector<transport::PeerEndpoint> endpoints_of(const identity::DeviceId& id) const;
  // A receiver of every event published from now on (64 kept for a slow one).
  rt::BroadcastReceiver<DiscoveryEvent> subscribe() const;

  // Binds the beacon socket on `port` and starts the beacon's send and receive
  // tasks (and pruning). The send task broadcasts `record` every 5 s to
  // `fixed_destinations`, or, when that list is empty, to the destinations of
  // the interfaces as the watch has them in each cycle. Fails with the system error
  // when the socket cannot be bound; nothing is started then.
  rt::Task<boost::system::result<void>> start_beacon(
      std::uint16_t port, BeaconRecord record, std::vector<boost::asio::ip::udp::endpoint> fixed_destinations) const;

  // Cancelling it ends pruning, mDNS and the beacon; the table keeps its content.
  const rt::CancellationToken& cancellation_token() const;
  const identity::DeviceId& own_device_id() const;

  // One prune pass: first every renewal (below), then every peer seen more
  // than 20 s ago removed, publishing Lost.
  void prune_stale() const;

  // A path whose announcements stay valid until they are withdrawn (mDNS)
  // renews its sightings here, at the start of every prune pass, instead of
  // on a timer of its own: its peers never age out while it still sees them,
  // and renewing costs no wake-up of its own. `renew` runs on the pruning
  // task's thread, with no lock of the table held.
  void renew_before_pruning(std::function<void(const Discovery&)> renew) const;

  // What background tasks hold: it does not keep the service alive.
  class Weak {
   public:
    std::optional<Discovery> lock() const;

   private:
    friend class Discovery;
    std::weak_ptr<void> state_;
  };
  Weak weak() const;

 private:
  struct State;
  explicit Discovery(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The endpoints one sighting forms: quic (when the record has a QUIC port),
// then tcp (when it has a TCP port), both at `from`; none for a loopback,
// unspecified or multicast address.
std::vector<transport::PeerEndpoint> sighting_endpoints(const BeaconRecord& record,
                                                        const boost::asio::ip::address& from);

// Whether a sighting's source address can stand in an endpoint.
bool is_reachable_peer_address(const boost::asio::ip::address& address);

}  // namespace vhb::discovery
