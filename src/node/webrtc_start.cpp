/*
 * Puts the WebRTC transport together from a rendezvous client, this device's private key and a
 * live view of the trust store. One signaling client serves both the offers and the peer
 * connections. The result is null when the URL or the key is refused, so a caller has to treat the
 * transport as optional.
 */
#include "node/webrtc_start.hpp"

#include "log/log.hpp"
#include "node/node.hpp"
#include "noise/dh.hpp"
#include "rendezvous/rendezvous_client.hpp"
#include "rt/worker_pool.hpp"
#include "transport_webrtc/gst_peer_connection.hpp"
#include "transport_webrtc/rendezvous_offers.hpp"
#include "transport_webrtc_gst/webrtcbin_peer.hpp"

namespace vhb::node {

transport_webrtc::TrustedKeySource trusted_keys_of(trust::TrustStore trust) {
  // The closure owns the store object moved into it, so it stays usable after
  // make_webrtc_transport returns. A device blocked later is missing from the next call's list.
  return [trust = std::move(trust)] {
    std::vector<transport_webrtc::PublicKey> keys;
    for (const auto& device : trust.list()) {
      if (!device.blocked) keys.push_back(device.info.public_key);
    }
    return keys;
  };
}

std::shared_ptr<transport_webrtc::WebRtcTransport> make_webrtc_transport(rt::Executor ex, const std::string& url,
                                                                         const identity::LocalIdentity& identity,
                                                                         trust::TrustStore trust,
                                                                         const rendezvous::WebRtcConfig& config,
                                                                         const rt::WorkerPool& workers) {
  auto client = rendezvous::check_rendezvous_url(ex, url);
  if (!client) {
    VHB_LOG_WARN(node::kLogTarget, "rendezvous disabled", log::field("error", client.error()));
    return nullptr;
  }
  // A secret that cannot be made into a key ends like a refused URL, with the same warning and
  // null.
  auto key = noise::PrivateKey::from_bytes(identity.secret.span());
  if (!key) {
    VHB_LOG_WARN(node::kLogTarget, "rendezvous disabled", log::field("error", key.error().display()));
    return nullptr;
  }
  std::shared_ptr<rendezvous::Signaling> signaling = *client;
  auto offers = std::make_shared<transport_webrtc::RendezvousOffers>(signaling, std::move(*key));
  auto trusted = trusted_keys_of(std::move(trust));
  auto peers = transport_webrtc::resolving_gst_peer_connections(transport_webrtc_gst::create_webrtcbin_peer, config,
                                                                signaling, workers);
  // The executor is moved only here, because the URL check above needed it too.
  return std::make_shared<transport_webrtc::WebRtcTransport>(std::move(ex), url, identity.info.public_key,
                                                             std::move(offers), std::move(trusted), std::move(peers));
}

}  // namespace vhb::node
