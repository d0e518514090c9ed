/*
 * Runs the initiating side in three nested layers. pair_initiate turns away this device's own
 * invitation, dials, hands the connection to pair_on_connection and afterwards writes the peer to
 * the trust store. pair_on_connection puts one deadline over attempt and closes the connection
 * with a reason that tells how it went. attempt goes through the stream, the handshake, the
 * confirmation, PairDone and the end of the stream in that order, and the first step that fails
 * ends it with that step's error.
 */
#include "pairing/pair_initiate.hpp"

#include <limits>

#include "pairing/endpoint_hints.hpp"
#include "pairing/pair_confirm.hpp"
#include "pairing/pairing_handshake.hpp"
#include "pairing/pairing_messages.hpp"
#include "rt/clock.hpp"
#include "rt/deadline.hpp"

namespace vhb::pairing {

namespace {

using session::SessionError;

// A named task around the templated recv, so that attempt has something to hand to with_deadline.
// It borrows the stream, which must outlive the wait.
rt::Task<session::SessionResult<PairDonePayload>> receive_pair_done(session::SessionStream& stream) {
  auto done = co_await stream.recv<PairDonePayload>(protocol::MessageType::PairDone);
  co_return done;
}

// Steps from the stream to its end.
rt::Task<PairingResult<PairingOutcome>> attempt(std::shared_ptr<transport::Connection> connection,
                                                PairingOfferPayload offer, PairingSide local,
                                                rt::Duration handshake_limit) {
  auto opened = co_await connection->open_stream();
  if (!opened) co_return PairingError::session(SessionError::transport(opened.error()));
  // The handshake borrows offer and the identity by reference; both stay alive because attempt
  // took them by value and waits for it here.
  auto handshake = initiate_pairing_handshake(std::move(*opened), offer, *local.identity);
  auto channel = co_await std::move(handshake);
  if (!channel) co_return channel.error();

  auto confirmed =
      co_await pair_confirm(channel->stream, channel->peer.device, channel->sas, local.prompt, local.endpoints);
  if (!confirmed) co_return confirmed.error();

  auto waiting = receive_pair_done(channel->stream);
  auto done = co_await rt::with_deadline(rt::never_cancelled(), handshake_limit, std::move(waiting));
  // Three layers are unwrapped in turn: no value means the limit passed, an inner error means the
  // receive failed, and a record that did arrive may still carry ok false with the peer's reason.
  if (!done) co_return PairingError::confirmation_timeout();
  if (!*done) co_return PairingError::session(done->error());
  if (!(*done)->ok) co_return PairingError::peer_save_failed((*done)->reason);
  // Our end is the exchange's last step: a stream cut before it leaves the
  // pairing unfinished, whatever PairDone said.
  auto ended = co_await channel->stream.finish();
  if (!ended) co_return PairingError::session(ended.error());

  PairingOutcome outcome;
  outcome.peer = channel->peer.device;
  outcome.endpoints = endpoints_for_host(connection->remote_endpoint(), *confirmed, offer.hints);
  outcome.sas = channel->sas;
  co_return outcome;
}

// An offer made with this device's key, or a code of this device's id.
bool is_own_invitation(const PairingOfferPayload& offer, const identity::DeviceInfo& own) {
  // code_invitation leaves host_key unset, so for a typed code only the id can be compared.
  if (offer.is_code_entry()) return offer.host_id == own.device_id;
  return offer.host_key == own.public_key;
}

}  // namespace

bool expired_for_initiator(const PairingOfferPayload& offer) {
  // Compares before adding, so the sum cannot wrap: the 64-bit maximum that code_invitation sets
  // would otherwise become 599 and look long expired. With expires_at 1000, second 1599 is still
  // accepted and 1600 is not.
  if (offer.expires_at > std::numeric_limits<std::uint64_t>::max() - kInitiatorExpiryToleranceSeconds) return false;
  return rt::unix_time_s() >= offer.expires_at + kInitiatorExpiryToleranceSeconds;
}

rt::Task<PairingResult<PairingOutcome>> pair_on_connection(std::shared_ptr<transport::Connection> connection,
                                                           PairingOfferPayload offer, PairingSide local,
                                                           rt::CancellationToken cancel) {
  if (expired_for_initiator(offer)) co_return PairingError::code_expired();

  const rt::Duration handshake_limit = session::handshake_deadline(connection->kind());
  // One bound for the whole attempt. The inner limits add up to more, as pair_confirm alone may
  // take 120 s for the local user and 120 s for the peer, so this one can fire first.
  const rt::Duration overall = handshake_limit + kInitiatorConfirmAllowance;
  auto running = attempt(connection, std::move(offer), std::move(local), handshake_limit);
  auto raced = co_await rt::with_deadline(cancel, overall, std::move(running));
  // Stands when the deadline passes or cancel fires; an attempt that ran to its end replaces it
  // with its own result, good or bad.
  PairingResult<PairingOutcome> result =
      PairingError::session(SessionError::transport(transport::TransportError::cancelled()));
  if (raced) result = std::move(*raced);

  std::string reason(result ? kPairedReason : kPairingFailedReason);
  co_await connection->close(std::move(reason));
  co_return result;
}

PairInitiateError PairInitiateError::transport(const transport::TransportError& error) {
  return make<Kind::Transport>(error);
}

PairInitiateError PairInitiateError::pairing(PairingError error) {
  // Hands over the member as well as the error, so that pairing_error() can give callers the
  // PairingError itself and not just its text.
  return keeping<Kind::Pairing>(&PairInitiateError::pairing_, std::move(error));
}

PairInitiateError PairInitiateError::trust(const trust::TrustError& error) { return make<Kind::Trust>(error); }

rt::Task<boost::system::result<trust::TrustedDevice, PairInitiateError>> pair_initiate(
    const transport::TransportRegistry& registry, std::vector<transport::PeerEndpoint> dial, PairingOfferPayload offer,
    PairingSide local, trust::TrustStore trust, PairingReporter report, rt::CancellationToken cancel) {
  if (is_own_invitation(offer, local.identity->info)) co_return PairInitiateError::pairing(PairingError::own_offer());
  auto connecting = registry.connect_any(dial, cancel);
  auto connection = co_await std::move(connecting);
  if (!connection) co_return PairInitiateError::transport(connection.error());

  auto pairing = pair_on_connection(std::move(*connection), std::move(offer), std::move(local), cancel);
  auto outcome = co_await std::move(pairing);
  if (!outcome) {
    // Either callback may be empty, hence the test before each call.
    if (report.failed) report.failed(outcome.error().display());
    co_return PairInitiateError::pairing(outcome.error());
  }
  // The insert is not given cancel: it follows a finished exchange in which the host has already
  // reported its own save as done.
  auto storing = trust.async_insert(outcome->peer, outcome->endpoints);
  auto stored = co_await std::move(storing);
  if (!stored) co_return PairInitiateError::trust(stored.error());
  if (report.paired) report.paired(outcome->peer, outcome->sas);
  co_return std::move(*stored);
}

}  // namespace vhb::pairing
