/*
 * Decides whether a peer may open a session by looking up its public key in the trust store. The
 * outcome is either the grants stored for that device or a refusal text, so a caller tells success
 * from refusal by which alternative the result holds.
 */
#include "connection/trust_store_verifier.hpp"

namespace vhb::connection {

rt::Task<session::VerifyResult> TrustStoreVerifier::verify(const identity::DeviceInfo& peer) {
  auto checking = trust::async_trust_check_key(trust_, peer.public_key);
  const trust::TrustDecision decision = co_await std::move(checking);
  switch (decision.kind) {
    // Only this case reads decision.device; the two refusals never touch it.
    case trust::TrustDecision::Kind::Trusted: co_return decision.device->grants;
    case trust::TrustDecision::Kind::Blocked: co_return std::string(session::kBlockedText);
    case trust::TrustDecision::Kind::NotTrusted: break;
  }
  co_return std::string(session::kNotPairedText);
}

std::shared_ptr<session::PeerVerifier> trust_store_verifier(trust::TrustStore trust) {
  return std::make_shared<TrustStoreVerifier>(std::move(trust));
}

}  // namespace vhb::connection
