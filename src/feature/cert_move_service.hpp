#pragma once
// The receiving side of a certificate-set move: reads and checks the offer,
// names it for the user's consent from the certificate itself, and installs
// it into the certificate store, the writing done on the worker pool.
#include "feature/plus_services.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::feature {

class CertificateSetMove final : public CertificateMove {
 public:
  explicit CertificateSetMove(rt::WorkerPool workers) : workers_(std::move(workers)) {}
  rt::Task<session::ExtendedResult<CertOffer>> read_offer(session::SessionStream& stream, identity::DeviceInfo peer,
                                                          std::shared_ptr<CertificateLocator> store) override;
  rt::Task<session::ExtendedResult<CertInstalled>> install(session::SessionStream stream, identity::DeviceInfo peer,
                                                           CertOffer offer,
                                                           std::shared_ptr<CertificateLocator> store) override;

 private:
  rt::WorkerPool workers_;
};

}  // namespace vhb::feature
