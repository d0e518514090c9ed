#include "connection/trust_store_verifier.hpp"

namespace vhb::connection {

namespace {

session::Grant session_grant(trust::Grant grant) {
  switch (grant) {
    case trust::Grant::Allow: return session::Grant::Allow;
    case trust::Grant::Ask: return session::Grant::Ask;
    case trust::Grant::Deny: return session::Grant::Deny;
  }
  return session::Grant::Deny;
}

}  // namespace

session::Grants session_grants(const trust::Grants& grants) {
  session::Grants out;
  for (const auto& [capability, grant] : grants) out.emplace(capability, session_grant(grant));
  return out;
}

rt::Task<session::VerifyResult> TrustStoreVerifier::verify(const identity::DeviceInfo& peer) {
  auto checking = trust::async_trust_check_key(trust_, peer.public_key);
  const trust::TrustDecision decision = co_await std::move(checking);
  switch (decision.kind) {
    case trust::TrustDecision::Kind::Trusted: co_return session_grants(decision.device->grants);
    case trust::TrustDecision::Kind::Blocked: co_return std::string(session::kBlockedText);
    case trust::TrustDecision::Kind::NotTrusted: break;
  }
  co_return std::string(session::kNotPairedText);
}

std::shared_ptr<session::PeerVerifier> trust_store_verifier(trust::TrustStore trust) {
  return std::make_shared<TrustStoreVerifier>(std::move(trust));
}

}  // namespace vhb::connection
