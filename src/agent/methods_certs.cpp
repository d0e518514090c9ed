// local_certs and send_cert: the certificate sets found on this computer,
// and moving one of them to another device, which installs it.
#include <algorithm>
#include <system_error>

#include "agent/method_table.hpp"
#include "feature/cert_send.hpp"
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

// Sends the set of local_certs with exactly this id to the device, which
// installs it after its user's consent; where it went. No time limit of its
// own beyond those of connecting and of the stream.
rt::Task<node::NodeResult<plus::CertInstallResult>> offer_local_cert(std::shared_ptr<node::Node> node,
                                                                     identity::DeviceId device, std::string cert) {
  using node::NodeError;
  const auto stopped = [] { return NodeError::io(std::make_error_code(std::errc::operation_canceled)); };
  // Listing and reading the sets touch the disk: never on the network thread.
  auto listing = rt::run_blocking(node->workers, [node] { return node->local_certs(); });
  auto listed = co_await std::move(listing);
  if (!listed) co_return stopped();
  auto chosen =
      std::find_if(listed->begin(), listed->end(), [&](const plus::FoundCert& f) { return f.cert.id == cert; });
  if (chosen == listed->end()) co_return NodeError::feature_message("no certificate " + cert + " on this device");
  plus::FoundCert set = std::move(*chosen);
  listed->clear();

  auto connecting = node->connect_for_feature(device, protocol::Capability::CertMove);
  auto session = co_await std::move(connecting);
  if (!session) co_return session.error();
  auto reading = rt::run_blocking(node->workers, [folder = set.path] { return plus::read_cert_files(folder); });
  auto files = co_await std::move(reading);
  if (!files) co_return stopped();
  if (!*files) co_return NodeError::feature(files->error());
  plus::CertOffer offer{.subject = std::move(set.cert.subject),
                        .ca = std::move(set.cert.ca),
                        .not_after = set.cert.not_after,
                        .folder = std::move(set.cert.folder),
                        .files = std::move(**files)};
  auto offering = feature::offer_certificate(std::move(*session), std::move(offer));
  auto installed = co_await std::move(offering);
  if (!installed) co_return NodeError::feature(std::move(installed).error());
  co_return std::move(*installed);
}

rt::Task<TextResult<plus::CertInstallResult>> send_cert(std::shared_ptr<Agent> agent, req::SendCert params) {
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<plus::CertInstallResult>(device.error());
  auto sending = offer_local_cert(agent->node, *device, std::move(params.cert));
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
