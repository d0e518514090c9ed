/*
 * Carries out the node's smaller operations: trust lookups and changes, renaming, endpoint lists,
 * pairing offers and codes, and the connect that features use. Changes follow one order, the store
 * first and then the audit entry or the remembered name, so that a failed store leaves neither
 * behind. Endpoints flow two ways: from the listeners or the configuration out into offers and
 * codes, and from discovery, an offer's hints or the rendezvous in to whoever connects.
 */
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "audit/audit_log.hpp"
#include "codec/codec.hpp"
#include "discovery/local_addresses.hpp"
#include "identity/device_name.hpp"
#include "identity/public_key.hpp"
#include "identity/stored_identity.hpp"
#include "node/node.hpp"
#include "pairing/pairing_code.hpp"
#include "plus/cert_sets.hpp"
#include "transport_tcp/socket_endpoint.hpp"

namespace vhb::node {

void Node::emit(NodeEvent event) const { events.send(std::move(event)); }

// The pointer refers to the features member but shares ownership of the whole node, so whoever
// holds the context keeps the node alive. The node must itself be owned by a shared_ptr, or
// shared_from_this throws.
std::shared_ptr<const feature::FeatureContext> Node::feature_context() const {
  return std::shared_ptr<const feature::FeatureContext>(shared_from_this(), &features);
}

std::vector<plus::FoundCert> Node::local_certs() const {
  std::optional<std::filesystem::path> located;
  if (features.services.cert_locator) located = features.services.cert_locator->npki_folder();
  return plus::scan_npki_certs(plus::npki_roots(located));
}

rt::BroadcastReceiver<NodeEvent> Node::subscribe() const { return events.subscribe(); }

NodeResult<void> Node::ensure_allowed(protocol::Capability capability) const {
  // Qualified, because the plain name would find this member, which hides the free function in the
  // namespace.
  return node::ensure_allowed(policy, capability);
}

NodeResult<void> Node::check_text_policy(std::string_view text) const { return node::check_text_policy(policy, text); }

NodeResult<identity::DeviceId> Node::resolve_device(std::string_view selector) const {
  auto found = trust.resolve(selector);
  if (found) return found->info.device_id;
  // An ambiguous selector is also reported as unknown_device, but with a hint, so that the user
  // can tell it from an id that matches nothing.
  if (found.error().kind() == trust::TrustError::Kind::Ambiguous) {
    return NodeError::unknown_device(std::string(selector) + " (matches more than one device; use more of the id)");
  }
  return NodeError::unknown_device(std::string(selector));
}

std::vector<std::pair<trust::TrustedDevice, connection::ConnectionState>> Node::trusted_devices_with_state() const {
  std::vector<std::pair<trust::TrustedDevice, connection::ConnectionState>> out;
  for (auto& device : trust.list()) {
    // Looked up first, since the next line moves the device and its id away.
    const auto state = connections->state(device.info.device_id);
    out.emplace_back(std::move(device), state);
  }
  return out;
}

rt::Task<NodeResult<void>> Node::set_grant(identity::DeviceId device, protocol::Capability capability,
                                           trust::Grant grant) {
  // Keeps the node alive across the waits below: the coroutine frame otherwise holds only a raw
  // this.
  const auto self = shared_from_this();
  auto setting = trust.async_set_grant(device, capability, grant);
  // A failed store returns here, so the audit log does not record a grant that was not set.
  if (auto done = co_await std::move(setting); !done) co_return NodeError::trust(done.error());
  nlohmann::json detail = nlohmann::json::object();
  detail["capability"] = std::string(codec::wire_name(capability));
  detail["grant"] = std::string(codec::wire_name(grant));
  auto auditing =
      audit::async_append_audit_entry(audit, "grant_changed", identity::encode_device_id(device), std::move(detail));
  co_await std::move(auditing);
  co_return NodeResult<void>();
}

rt::Task<NodeResult<void>> Node::revoke_device(identity::DeviceId device) {
  const auto self = shared_from_this();
  auto removing = trust.async_remove(device);
  if (auto done = co_await std::move(removing); !done) co_return NodeError::trust(done.error());
  auto auditing =
      audit::async_append_audit_entry(audit, "revoked", identity::encode_device_id(device), nlohmann::json::object());
  co_await std::move(auditing);
  co_return NodeResult<void>();
}

rt::Task<NodeResult<void>> Node::rename_self(std::string name) {
  // The key store reads and writes the identity file (and may ask the
  // desktop's secret service): on the pool.
  const auto self = shared_from_this();
  // The job captures its own copies of the key store pointer and the name. It returns the
  // sanitized name, which may differ from the one asked for, and only after the save succeeded;
  // renamed_to_ therefore takes the name that was stored.
  auto renaming =
      rt::run_blocking(workers, [key_store = key_store, name = std::move(name)]() -> NodeResult<std::string> {
        auto stored = identity::load_identity(*key_store);
        if (!stored) return NodeError::identity(stored.error());
        if (!*stored) return NodeError::unknown_device("local identity missing");
        identity::LocalIdentity renamed = std::move(**stored);
        renamed.info.device_name = identity::sanitize_device_name(name);
        auto saved = identity::save_identity(renamed, *key_store);
        // The secret copy is wiped by its own destructor whatever the outcome.
        if (!saved) return NodeError::identity(saved.error());
        return renamed.info.device_name;
      });
  auto renamed = co_await std::move(renaming);
  if (!renamed) co_return NodeError::io(std::make_error_code(std::errc::operation_canceled));
  if (!*renamed) co_return renamed->error();
  renamed_to_ = std::move(**renamed);
  co_return NodeResult<void>();
}

std::vector<discovery::DiscoveredPeer> Node::discovered_others() const {
  std::vector<discovery::DiscoveredPeer> out;
  if (!discovery) return out;
  for (auto& peer : discovery->peers()) {
    // Without this check a node that hears its own announcement would list itself as another
    // device.
    if (peer.info.device_id == own_id()) continue;
    out.push_back(std::move(peer));
  }
  return out;
}

std::vector<transport::PeerEndpoint> Node::local_endpoints() const {
  std::vector<transport::PeerEndpoint> out;
  for (const auto& listener : listeners) {
    transport::PeerEndpoint endpoint = listener->local_endpoint();
    const auto* socket = endpoint.address.get_if<transport::PeerAddress::Socket>();
    if (!socket || !transport_tcp::to_asio_endpoint(socket->addr).address().is_unspecified()) {
      out.push_back(std::move(endpoint));
      continue;
    }
    const std::uint16_t port = socket->addr.port();
    for (const auto& ip : discovery::local_ipv4_addresses()) {
      out.push_back({endpoint.kind, transport::PeerAddress::socket(transport::SocketAddress::v4(ip.to_bytes(), port))});
    }
  }
  return out;
}

std::vector<transport::PeerEndpoint> Node::advertised_endpoints() const {
  // An empty configured list counts as none, so the listeners' endpoints are used.
  if (config.advertised_endpoints && !config.advertised_endpoints->empty()) return *config.advertised_endpoints;
  return local_endpoints();
}

std::vector<TransportStatus> Node::transport_status() const {
  std::vector<TransportStatus> out;
  for (const auto kind : registry->kinds()) {
    auto transport = registry->get(kind);
    out.push_back({kind, transport && transport->info().implemented});
  }
  return out;
}

// Endpoints seen by discovery come first, then the offer's hints that are not yet in the list:
// discovered A and B with hints B and C give A, B, C. An offer without a host id is matched by the
// id derived from its key.
std::vector<transport::PeerEndpoint> Node::peer_endpoints(const pairing::PairingOfferPayload& offer) const {
  const identity::DeviceId device =
      offer.host_id ? *offer.host_id : identity::device_id_from_public_key(offer.host_key);
  std::vector<transport::PeerEndpoint> out;
  for (const auto& peer : discovered_others()) {
    if (peer.info.device_id != device) continue;
    out.insert(out.end(), peer.endpoints.begin(), peer.endpoints.end());
  }
  for (const auto& hint : offer.hints) {
    if (std::find(out.begin(), out.end(), hint) == out.end()) out.push_back(hint);
  }
  return out;
}

pairing::PairingOfferPayload Node::new_pairing_offer() const {
  return pending_pairings.create_offer(identity->info, advertised_endpoints());
}

NodeResult<PairingCode> Node::new_pairing_code() const {
  auto created = pending_pairings.create_code(identity->info, advertised_endpoints());
  if (!created) return NodeError::pairing(created.error());
  return PairingCode{pairing::display_code(created->digits), created->entry.expires_at};
}

pairing::PairingReporter Node::pairing_reporter() const {
  // The callbacks capture copies of the sender and not the node, so a reporter does not rely on
  // this object still being there.
  NodeEventSender sender = events;
  pairing::PairingReporter report;
  report.paired = [sender](const identity::DeviceInfo& peer, const std::string& sas) mutable {
    sender.send(NodeEvent{NodeEvent::Paired{peer, sas}});
  };
  report.failed = [sender](const std::string& reason) mutable {
    sender.send(NodeEvent{NodeEvent::PairingFailed{reason}});
  };
  return report;
}

rt::Task<NodeResult<session::Session>> Node::connect_for_feature(identity::DeviceId device,
                                                                 protocol::Capability capability) {
  // Policy comes first, so a forbidden capability makes no connection attempt.
  auto allowed = ensure_allowed(capability);
  if (!allowed) co_return allowed.error();
  auto session = co_await connections->connect(device, cancel, kFeatureConnectPasses);
  if (!session) co_return NodeError::connection(session.error());
  co_return std::move(*session);
}

// ---- discovered devices and the endpoint source --------------------------------

std::vector<DiscoveredDevice> describe_discovered(std::vector<discovery::DiscoveredPeer> snapshot,
                                                  const trust::TrustStore& trust) {
  std::vector<DiscoveredDevice> out;
  out.reserve(snapshot.size());
  for (auto& peer : snapshot) {
    DiscoveredDevice item;
    item.device_id = peer.info.device_id;
    item.name = std::move(peer.info.name);
    item.source = peer.source == discovery::DiscoverySource::Mdns ? "Mdns" : "Beacon";
    for (const auto& endpoint : peer.endpoints) item.endpoints.push_back(transport::to_string(endpoint));
    // True for a blocked device as well: this asks whether the store has an entry, not whether the
    // device may connect.
    item.trusted = trust.get(item.device_id).has_value();
    out.push_back(std::move(item));
  }
  return out;
}

connection::EndpointSource node_endpoint_source(std::optional<std::string> rendezvous, trust::TrustStore trust,
                                                discovery::Discovery discovery) {
  return [rendezvous = std::move(rendezvous), trust = std::move(trust),
          discovery = std::move(discovery)](const identity::DeviceId& device) {
    std::vector<transport::PeerEndpoint> out = discovery.endpoints_of(device);
    if (rendezvous) {
      // The rendezvous endpoint is built from the stored public key, so a device the store does
      // not know gets only what discovery has. It is appended last, after the endpoints seen on
      // the local network.
      if (auto trusted = trust.get(device))
        out.push_back(transport::rendezvous_endpoint(*rendezvous, trusted->info.public_key));
    }
    return out;
  };
}

}  // namespace vhb::node
