/*
 * Keeps the table of seen devices in one shared state and turns its changes into events. Sightings
 * enter through observe(), which merges them under `mutex` and sends its events once the lock is
 * released. The pruning task waits on `has_peers` while the table is empty: observe() sets that
 * event with the first peer, and prune_stale() resets it when it removes the last ones. Between
 * passes the task holds only a Weak, so the last handle to go destroys the state, whose destructor
 * cancels the token and so ends the tasks.
 */
#include "discovery/discovery.hpp"

#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <mutex>
#include <unordered_map>

#include "discovery/interface_watch.hpp"
#include "log/log.hpp"
#include "rt/event.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"

namespace vhb::discovery {

// What all handles share. The code here holds no two of the three mutexes at once, so there is no
// lock order to keep; a change that nests them would have to set one.
struct Discovery::State {
  explicit State(identity::DeviceId id) : events(kDiscoveryEventCapacity), own_id(id) {}
  // Nothing can cancel the token once every handle is gone: end the tasks.
  ~State() { token.cancel(); }

  // The network thread's sightings and pruning write the table, and peers()
  // may be asked from another thread (the LAN test polls each host from its
  // own while the host's context runs on a thread of its own).
  mutable std::mutex mutex;
  std::unordered_map<identity::DeviceId, DiscoveredPeer> peers;
  rt::BroadcastSender<DiscoveryEvent> events;
  rt::CancellationToken token;
  std::atomic<bool> started{false};
  identity::DeviceId own_id;
  // Set while the table holds a peer (under `mutex`); the pruning task waits
  // on it, and holds it apart from the state, which it must not keep alive.
  std::shared_ptr<rt::Event> has_peers = std::make_shared<rt::Event>();
  std::mutex watch_mutex;
  std::shared_ptr<InterfaceWatch> watch;  // guarded by watch_mutex
  std::mutex renew_mutex;
  std::vector<std::function<void(const Discovery&)>> renewals;  // guarded by renew_mutex
};

namespace {

bool is_reachable_v4(const boost::asio::ip::address_v4& a) {
  return !a.is_loopback() && !a.is_unspecified() && !a.is_multicast();
}

// The pruning task: while the table holds a peer, a pass at once and then
// every 5 s (missed ticks made up at once); while it holds none, no timer.
rt::Task<void> prune_peers(Discovery::Weak weak, std::shared_ptr<rt::Event> has_peers, rt::CancellationToken token) {
  for (;;) {
    if (co_await has_peers->wait(token) == rt::WaitStatus::cancelled) co_return;
    // The schedule starts afresh after each empty spell: the first pass comes at once, and the
    // time spent waiting is not made up as missed ticks.
    rt::Instant next_tick = rt::clock().now();
    while (has_peers->is_set()) {
      const rt::WaitStatus status = co_await rt::sleep_until(next_tick, token);
      if (status == rt::WaitStatus::cancelled) co_return;
      // The strong handle lives for one pass and is gone before the next sleep. Held across the
      // sleep, it would keep the state alive, and the destructor that cancels the token would not
      // run.
      auto discovery = weak.lock();
      if (!discovery) co_return;
      discovery->prune_stale();
      next_tick += kPrunePeriod;
    }
  }
}

}  // namespace

bool is_reachable_peer_address(const boost::asio::ip::address& address) {
  if (address.is_v4()) return is_reachable_v4(address.to_v4());
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return is_reachable_v4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
  return !v6.is_loopback() && !v6.is_unspecified() && !v6.is_multicast();
}

std::vector<transport::PeerEndpoint> sighting_endpoints(const BeaconRecord& record,
                                                        const boost::asio::ip::address& from) {
  std::vector<transport::PeerEndpoint> out;
  if (!is_reachable_peer_address(from)) return out;
  auto socket_at = [&](std::uint16_t port) {
    if (from.is_v4()) return transport::SocketAddress::v4(from.to_v4().to_bytes(), port);
    return transport::SocketAddress::v6(from.to_v6().to_bytes(), port, 0, 0);
  };
  if (record.quic_port)
    out.push_back({transport::TransportKind::Quic, transport::PeerAddress::socket(socket_at(*record.quic_port))});
  if (record.tcp_port)
    out.push_back({transport::TransportKind::Tcp, transport::PeerAddress::socket(socket_at(*record.tcp_port))});
  return out;
}

Discovery::Discovery(identity::DeviceId own_device_id) : state_(std::make_shared<State>(own_device_id)) {}

void Discovery::start(rt::Executor ex) const {
  // The exchange lets exactly one caller see false, so calls racing from several threads still
  // spawn a single pruning task.
  if (state_->started.exchange(true, std::memory_order_seq_cst)) return;
  rt::spawn(std::move(ex), prune_peers(weak(), state_->has_peers, state_->token));
}

std::shared_ptr<InterfaceWatch> Discovery::interfaces(rt::Executor ex) const {
  std::lock_guard lock(state_->watch_mutex);
  // Started with the lock held, so that two first callers get the same watch. The executor passed
  // by a later call is not used.
  if (!state_->watch) state_->watch = InterfaceWatch::start(std::move(ex), state_->token);
  return state_->watch;
}

void Discovery::observe(BeaconRecord record, const boost::asio::ip::address& from, DiscoverySource source) const {
  State& s = *state_;
  if (record.device_id == s.own_id) return;
  const auto fresh = sighting_endpoints(record, from);
  std::optional<identity::DeviceId> evicted;
  std::optional<DiscoveredPeer> found;
  {
    std::lock_guard lock(s.mutex);
    const rt::Instant now = rt::clock().now();
    // Only a new id can push the table past its bound. With 128 peers held, the one seen longest
    // ago makes room, and the insertion below brings the count back to 128; a known id evicts
    // nobody.
    if (!s.peers.contains(record.device_id) && s.peers.size() >= kMaxPeers) {
      auto oldest = s.peers.begin();
      for (auto it = s.peers.begin(); it != s.peers.end(); ++it)
        if (it->second.last_seen < oldest->second.last_seen) oldest = it;
      evicted = oldest->first;
      s.peers.erase(oldest);
    }
    auto [it, inserted] = s.peers.try_emplace(record.device_id);
    // Set under the table's lock, as the reset in prune_stale() is, so that the event and the
    // table's content cannot disagree once the lock is free.
    if (inserted && s.peers.size() == 1) s.has_peers->set();
    if (inserted) {
      it->second.info = record;
      it->second.last_seen = now;
      it->second.source = source;
    }
    DiscoveredPeer& peer = it->second;
    // Read before the merge below, which may add the first endpoint. A peer first seen without a
    // usable address or port is thus still reported as Found when a later sighting brings one.
    const bool had_no_endpoint = peer.endpoints.empty();
    peer.info = std::move(record);
    peer.last_seen = now;
    peer.source = source;
    for (const auto& e : fresh) {
      // The first eight distinct endpoints stay; once they are held, a new one is dropped rather
      // than replacing an older one.
      if (peer.endpoints.size() >= kMaxEndpointsPerPeer) break;
      if (std::find(peer.endpoints.begin(), peer.endpoints.end(), e) == peer.endpoints.end())
        peer.endpoints.push_back(e);
    }
    if (had_no_endpoint) found = peer;
  }
  // Sent after the lock is released, and Lost first, so that a subscriber sees the evicted peer go
  // before the new one arrives.
  if (evicted) s.events.send(DiscoveryEvent{DiscoveryEvent::Lost{*evicted}});
  if (found) s.events.send(DiscoveryEvent{DiscoveryEvent::Found{std::move(*found)}});
}

std::vector<DiscoveredPeer> Discovery::peers() const {
  std::lock_guard lock(state_->mutex);
  std::vector<DiscoveredPeer> out;
  out.reserve(state_->peers.size());
  for (const auto& [id, peer] : state_->peers) out.push_back(peer);
  return out;
}

std::vector<transport::PeerEndpoint> Discovery::endpoints_of(const identity::DeviceId& id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->peers.find(id);
  if (it == state_->peers.end()) return {};
  return it->second.endpoints;
}

rt::BroadcastReceiver<DiscoveryEvent> Discovery::subscribe() const { return state_->events.subscribe(); }

const rt::CancellationToken& Discovery::cancellation_token() const { return state_->token; }

const identity::DeviceId& Discovery::own_device_id() const { return state_->own_id; }

void Discovery::renew_before_pruning(std::function<void(const Discovery&)> renew) const {
  std::lock_guard lock(state_->renew_mutex);
  state_->renewals.push_back(std::move(renew));
}

void Discovery::prune_stale() const {
  State& s = *state_;
  // The callbacks are copied out so that they run with `renew_mutex` free: one that registers
  // another renewal does not deadlock, and the new one first runs in the next pass.
  std::vector<std::function<void(const Discovery&)>> renewals;
  {
    std::lock_guard lock(s.renew_mutex);
    renewals = s.renewals;
  }
  // Must come before the table's lock is taken: a renewal reports its sightings through observe(),
  // which locks the same non-recursive mutex. It must also come before the ages are read, or peers
  // about to be renewed would be removed.
  for (const auto& renew : renewals) renew(*this);
  std::lock_guard lock(s.mutex);
  std::vector<identity::DeviceId> stale;
  for (const auto& [id, peer] : s.peers) {
    const rt::Instant now = rt::clock().now();
    // A last sighting later than now counts as just seen.
    const rt::Duration age = now > peer.last_seen ? now - peer.last_seen : rt::Duration::zero();
    // An age of exactly 20 s still stays. A peer last seen 1 s after a pass has ages of 4, 9, 14
    // and 19 s at the next four passes and goes at the fifth, at 24 s.
    if (age > kPeerStaleAfter) stale.push_back(id);
  }
  // Compared before the erasing starts: when every peer is stale, the loop below empties the table
  // and the pruning task goes back to waiting without a timer.
  if (!stale.empty() && stale.size() == s.peers.size()) s.has_peers->reset();
  for (const auto& id : stale) {
    s.peers.erase(id);
    VHB_LOG_DEBUG("vhb_discovery", "peer lost", log::field("device_id", identity::encode_device_id(id)));
    s.events.send(DiscoveryEvent{DiscoveryEvent::Lost{id}});
  }
}

std::optional<Discovery> Discovery::Weak::lock() const {
  auto s = state_.lock();
  if (!s) return std::nullopt;
  // Weak holds the state as void; the cast back is valid because weak() fills it from a pointer to
  // State.
  return Discovery(std::static_pointer_cast<State>(s));
}

Discovery::Weak Discovery::weak() const {
  Weak w;
  w.state_ = state_;
  return w;
}

}  // namespace vhb::discovery
