/*
 * Turns discovery events and trust changes into connects. Two tasks each read one broadcast
 * channel and hand a device id to maybe_connect, which checks the node, the set of running
 * connects and worth_connecting before it spawns connect_once. The set is shared by both tasks and
 * the connects: an id goes in before the spawn and comes out when the connect ends, so a device
 * reported on both channels gets one connect at a time from here.
 */
#include "node/discovery_connect.hpp"

#include <set>

#include "identity/public_key.hpp"
#include "log/log.hpp"
#include "node/node.hpp"
#include "rt/spawn.hpp"

namespace vhb::node {

namespace {

constexpr std::string_view kDiscoveryConnectLog = "vhb_node::discovery";
// As many passes as a feature's connect makes.
constexpr std::uint32_t kDiscoveredConnectPasses = 3;

// The devices a connect of ours is running for; touched on the network thread only.
using Connecting = std::shared_ptr<std::set<identity::DeviceId>>;

// The key behind the fingerprint comes from the trust store, not from what the peer announces, so
// policy judges the key that was trusted; an unknown device has none and ends the check early. A
// Discovering device may still be connected, provided it has no session.
bool worth_connecting(const Node& node, const identity::DeviceId& device) {
  auto trusted = node.trust.get(device);
  if (!trusted || trusted->blocked) return false;
  const std::string fingerprint = identity::key_fingerprint(trusted->info.public_key);
  if (!node.policy.read([&](const policy::Policy& p) { return p.allows_fingerprint(fingerprint); })) return false;
  switch (node.connections->state(device)) {
    case connection::ConnectionState::Disconnected:
    case connection::ConnectionState::Discovering: return !node.connections->session(device).has_value();
    default: return false;  // connected, or a connect or handshake is running
  }
}

rt::Task<void> connect_once(std::shared_ptr<connection::ConnectionManager> connections, identity::DeviceId device,
                            rt::CancellationToken cancel, Connecting connecting) {
  auto connected = co_await connections->connect(device, cancel, kDiscoveredConnectPasses);
  if (!connected) {
    VHB_LOG_DEBUG(kDiscoveryConnectLog, "connect to a discovered device failed",
                  log::field("peer", identity::encode_device_id(device)),
                  log::field("error", connected.error().display()));
  }
  // Reached after success and failure alike; an id left in the set would make maybe_connect pass
  // over the device from then on.
  connecting->erase(device);
}

void maybe_connect(const std::weak_ptr<Node>& weak, const identity::DeviceId& device, const Connecting& connecting) {
  auto node = weak.lock();
  if (!node || node->cancel.is_cancelled() || connecting->contains(device)) return;
  if (!worth_connecting(*node, device)) return;
  // Before the spawn, so that another event handled while the task is pending or running finds the
  // id.
  connecting->insert(device);
  rt::spawn(node->executor, connect_once(node->connections, device, node->cancel, connecting));
}

rt::Task<void> on_discovery(std::weak_ptr<Node> node, rt::BroadcastReceiver<discovery::DiscoveryEvent> events,
                            Connecting connecting) {
  for (;;) {
    auto next = co_await events.recv();
    if (!next) {
      // A lagged receiver has missed events but can still read, so the loop goes on; another error
      // ends the task.
      if (next.error().kind == rt::BroadcastError::Kind::lagged) continue;
      co_return;
    }
    if (const auto* found = std::get_if<discovery::DiscoveryEvent::Found>(&next->value)) {
      maybe_connect(node, found->peer.info.device_id, connecting);
    }
  }
}

rt::Task<void> on_trust_change(std::weak_ptr<Node> weak, rt::BroadcastReceiver<trust::TrustChange> changes,
                               Connecting connecting) {
  for (;;) {
    auto next = co_await changes.recv();
    if (!next) {
      if (next.error().kind == rt::BroadcastError::Kind::lagged) continue;
      co_return;
    }
    // A Changed that blocked the device gets this far too, but worth_connecting reads the store
    // afresh and turns it away.
    if (next->kind != trust::TrustChangeKind::Added && next->kind != trust::TrustChangeKind::Changed) continue;
    auto node = weak.lock();
    if (!node || !node->discovery || node->discovery->endpoints_of(next->device_id).empty()) continue;
    node.reset();
    maybe_connect(weak, next->device_id, connecting);
  }
}

}  // namespace

void connect_discovered_devices(const std::shared_ptr<Node>& node,
                                rt::BroadcastReceiver<discovery::DiscoveryEvent> discovered,
                                rt::BroadcastReceiver<trust::TrustChange> trust_changes) {
  auto connecting = std::make_shared<std::set<identity::DeviceId>>();
  rt::spawn(node->executor, on_discovery(node, std::move(discovered), connecting));
  rt::spawn(node->executor, on_trust_change(node, std::move(trust_changes), connecting));
}

}  // namespace vhb::node
