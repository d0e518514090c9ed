#pragma once
// The node's WebRTC transport: built when a rendezvous service is
// configured and its address passes the check, over this device's key and
// the trusted devices that are not blocked.
#include <memory>
#include <string>

#include "identity/local_identity.hpp"
#include "rendezvous/ice_servers.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"
#include "trust/trust_store.hpp"

#include "transport_webrtc/web_rtc_transport.hpp"

namespace vhb::node {

// The public keys of the trusted devices that are not blocked, in the
// store's order, read afresh at each call.
transport_webrtc::TrustedKeySource trusted_keys_of(trust::TrustStore trust);

// None, with the warning "rendezvous disabled", when the URL is refused.
// Peer connections are taken down (a blocking call of some milliseconds)
// on `workers`, which the node joins when it stops.
std::shared_ptr<transport_webrtc::WebRtcTransport> make_webrtc_transport(rt::Executor ex, const std::string& url,
                                                                         const identity::LocalIdentity& identity,
                                                                         trust::TrustStore trust,
                                                                         const rendezvous::WebRtcConfig& config,
                                                                         const rt::WorkerPool& workers);

}  // namespace vhb::node
