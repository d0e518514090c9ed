// local_certs and send_cert: the certificate sets found on this computer,
// and moving one of them to another device, which installs it.
#include "agent/method_table.hpp"
#include "plus/cert_sets.hpp"

namespace vhb::agent {

namespace {

rt::Task<TextResult<std::vector<plus::LocalCert>>> local_certs(std::shared_ptr<Agent> agent, req::LocalCerts) {
  // The scan reads folders and certificates: on the worker pool. It never
  // fails; a node that is stopping lists nothing.
  auto scanning = rt::run_blocking(agent->node->workers, [node = agent->node] { return node->local_certs(); });
  auto scanned = co_await std::move(scanning);
  std::vector<plus::LocalCert> certs;
  if (scanned) {
    for (auto& found : *scanned) certs.push_back(std::move(found.cert));
  }
  co_return reply(std::move(certs));
}

rt::Task<TextResult<plus::CertInstallResult>> send_cert(std::shared_ptr<Agent> agent, req::SendCert params) {
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<plus::CertInstallResult>(device.error());
  auto sending = agent->node->send_cert(*device, std::move(params.cert));
  auto sent = co_await std::move(sending);
  if (!sent) co_return refuse<plus::CertInstallResult>(sent.error().display());
  co_return reply(std::move(*sent));
}

}  // namespace

void add_cert_methods(MethodTable& table) {
  table.set<req::LocalCerts>(local_certs);
  table.set<req::SendCert>(send_cert);
}

}  // namespace vhb::agent
