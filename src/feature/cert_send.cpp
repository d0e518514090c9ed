/*
 * Runs the sender's half of the exchange in order: check, open, send, wait for the single answer,
 * close. Each step before the close returns its error at once and ends the exchange.
 */
#include "feature/cert_send.hpp"

#include "session/feature_stream.hpp"

namespace vhb::feature {

using protocol::Capability;
using protocol::MessageType;
using session::ExtendedError;

rt::Task<session::ExtendedResult<plus::CertInstallResult>> offer_certificate(session::Session session,
                                                                             plus::CertOffer offer) {
  if (auto checked = plus::validate_cert_offer(offer); !checked) co_return checked.error();
  auto opening = session::open_feature_stream(std::move(session), Capability::CertMove);
  auto stream = co_await std::move(opening);
  if (!stream) co_return ExtendedError::session(stream.error());
  auto sending = stream->send(MessageType::CertOffer, offer);
  auto sent = co_await std::move(sending);
  if (!sent) co_return ExtendedError::session(sent.error());
  auto receiving = stream->recv<plus::CertInstallResult>(MessageType::CertInstalled);
  auto installed = co_await std::move(receiving);
  // The other device may answer with a refusal instead of a result, so this error goes through
  // from_session_error, unlike the opening and sending failures above.
  if (!installed) co_return ExtendedError::from_session_error(installed.error());
  auto closing = stream->close();
  (void)co_await std::move(closing);
  co_return std::move(*installed);
}

}  // namespace vhb::feature
