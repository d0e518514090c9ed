#pragma once
// The node's WebRTC transport: built when a rendezvous service is
// configured and its address passes the check, over this device's key and
// the trusted devices that are not blocked.
#include <memory>
#include <string>

#include "identity/local_identity.hpp"
#include "rendezvous/ice_servers.hpp"
#include "rt/task.hpp"
#include "trust/trust_store.hpp"

namespace vhb::transport_webrtc {
class WebRtcTransport;
}

namespace vhb::node {

// None, with the warning "rendezvous disabled", when the URL is refused.
std::shared_ptr<transport_webrtc::WebRtcTransport> make_webrtc_transport(rt::Executor ex, const std::string& url,
                                                                         const identity::LocalIdentity& identity,
                                                                         trust::TrustStore trust,
                                                                         const rendezvous::WebRtcConfig& config);

}  // namespace vhb::node
