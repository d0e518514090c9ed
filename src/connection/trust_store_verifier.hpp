#pragma once
// The peer check that every session handshake of this node runs: the trust
// store decides by the peer's public key.
#include <memory>

#include "session/peer_verifier.hpp"
#include "trust/trust_store.hpp"

namespace vhb::connection {

class TrustStoreVerifier final : public session::PeerVerifier {
 public:
  explicit TrustStoreVerifier(trust::TrustStore trust) : trust_(std::move(trust)) {}
  // Trusted: the device's grants; unknown or another key on record: "device
  // is not paired"; blocked: "device is blocked".
  rt::Task<session::VerifyResult> verify(const identity::DeviceInfo& peer) override;

 private:
  trust::TrustStore trust_;
};

std::shared_ptr<session::PeerVerifier> trust_store_verifier(trust::TrustStore trust);

}  // namespace vhb::connection
