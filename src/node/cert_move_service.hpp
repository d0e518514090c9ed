#pragma once
// The receiving side of a certificate-set move on this node: reads and checks
// the offer, names it for the user's consent from the certificate itself,
// and installs it into the node's certificate store.
#include "node/plus_services.hpp"

namespace vhb::node {

class Node;

class NodeCertificateMove final : public CertificateMove {
 public:
  explicit NodeCertificateMove(Node& node) : node_(node) {}
  rt::Task<session::ExtendedResult<CertOffer>> read_offer(session::SessionStream& stream,
                                                          identity::DeviceInfo peer) override;
  rt::Task<session::ExtendedResult<CertInstalled>> install(session::SessionStream stream, identity::DeviceInfo peer,
                                                           CertOffer offer,
                                                           std::shared_ptr<CertificateLocator> store) override;

 private:
  Node& node_;
};

}  // namespace vhb::node
