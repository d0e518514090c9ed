/*
 * Sends one of this device's certificate sets to another device and waits for the answer to its
 * installation. Node::send_cert finds the set by id, connects, reads the set's files and builds
 * the offer; offer_certificate then checks it, sends it over a feature stream and receives the
 * result. Disk work goes to the worker pool, while the network steps are awaited in the coroutine.
 */
#include "node/cert_send.hpp"

#include <algorithm>

#include "node/node.hpp"
#include "session/feature_stream.hpp"

namespace vhb::node {

using session::ExtendedError;
using protocol::Capability;
using protocol::MessageType;

rt::Task<session::ExtendedResult<plus::CertInstallResult>> offer_certificate(session::Session session,
                                                                             plus::CertOffer offer) {
  // Checked before a stream is opened, so a refused offer sends nothing to the peer.
  if (auto checked = plus::validate_cert_offer(offer); !checked) co_return checked.error();
  auto opening = session::open_feature_stream(std::move(session), Capability::CertMove);
  auto stream = co_await std::move(opening);
  if (!stream) co_return ExtendedError::session(stream.error());
  auto sending = stream->send(MessageType::CertOffer, offer);
  auto sent = co_await std::move(sending);
  if (!sent) co_return ExtendedError::session(sent.error());
  auto receiving = stream->recv<plus::CertInstallResult>(MessageType::CertInstalled);
  auto installed = co_await std::move(receiving);
  if (!installed) co_return ExtendedError::from_session_error(installed.error());
  // The peer has already answered, so a failed close does not turn a finished installation into an
  // error.
  auto closing = stream->close();
  (void)co_await std::move(closing);
  co_return std::move(*installed);
}

rt::Task<NodeResult<plus::CertInstallResult>> Node::send_cert(identity::DeviceId device, std::string cert) {
  const auto stopped = [] { return NodeError::io(std::make_error_code(std::errc::operation_canceled)); };
  // Listing and reading the sets touch the disk: never on the network thread.
  auto listing = rt::run_blocking(workers, [this] { return local_certs(); });
  auto listed = co_await std::move(listing);
  if (!listed) co_return stopped();
  auto chosen = std::find_if(listed->begin(), listed->end(), [&](const plus::FoundCert& f) { return f.cert.id == cert; });
  if (chosen == listed->end()) co_return NodeError::feature_message("no certificate " + cert + " on this device");
  // Moved out before the listing is cleared, because clearing destroys the element that `chosen`
  // points to.
  plus::FoundCert set = std::move(*chosen);
  listed->clear();

  auto connecting = connect_for_feature(device, Capability::CertMove);
  auto session = co_await std::move(connecting);
  if (!session) co_return session.error();
  // Read only once the session stands, so a failed connection costs no file reads. The outer
  // result tells whether the pool ran the job, the inner one whether the files could be read.
  auto reading = rt::run_blocking(workers, [folder = set.path] { return plus::read_cert_files(folder); });
  auto files = co_await std::move(reading);
  if (!files) co_return stopped();
  if (!*files) co_return NodeError::feature(files->error());
  plus::CertOffer offer{.subject = std::move(set.cert.subject),
                        .ca = std::move(set.cert.ca),
                        .not_after = set.cert.not_after,
                        .folder = std::move(set.cert.folder),
                        .files = std::move(**files)};
  auto offering = offer_certificate(std::move(*session), std::move(offer));
  auto installed = co_await std::move(offering);
  if (!installed) co_return NodeError::feature(std::move(installed).error());
  co_return std::move(*installed);
}

}  // namespace vhb::node
