#include "pairing/pair_confirm.hpp"

#include "pairing/endpoint_hints.hpp"
#include "pairing/pairing_messages.hpp"
#include "rt/deadline.hpp"

namespace vhb::pairing {

rt::Task<PairingResult<std::vector<transport::PeerEndpoint>>> pair_confirm(
    session::SessionStream& stream, const identity::DeviceInfo& peer, const std::string& sas,
    const SharedPairingPrompt& prompt, std::span<const transport::PeerEndpoint> local_endpoints) {
  const rt::Duration limit = kConfirmTimeout;
  auto asked = prompt->confirm(peer, sas);
  auto answer = co_await rt::with_deadline(rt::never_cancelled(), limit, std::move(asked));
  // A late user: the prompt's wait has been dropped and nothing was sent.
  if (!answer) co_return PairingError::confirmation_timeout();
  const bool accepted = *answer;

  PairConfirmPayload mine;
  mine.accept = accepted;
  if (accepted) mine.endpoints.assign(local_endpoints.begin(), local_endpoints.end());
  auto receive_theirs = [&]() -> rt::Task<PairingResult<PairConfirmPayload>> {
    auto receive = stream.recv<PairConfirmPayload>(protocol::MessageType::PairConfirm);
    auto theirs = co_await rt::with_deadline(rt::never_cancelled(), limit, std::move(receive));
    if (!theirs) co_return PairingError::confirmation_timeout();
    if (!*theirs) co_return PairingError::session(theirs->error());
    co_return std::move(**theirs);
  };

  auto sent = co_await stream.send(protocol::MessageType::PairConfirm, mine);
  if (sent) {
    auto flushed = co_await stream.writer().flush();
    if (!flushed) sent = flushed.error();
  }
  if (!sent) {
    // A peer that declines sends its answer and closes at once, so our own
    // answer may find the connection gone. What the peer said before it went
    // is still readable, and a decline is the truer outcome.
    auto theirs = co_await receive_theirs();
    if (accepted && theirs && !theirs->accept) co_return PairingError::declined(DeclinedBy::Peer);
    co_return PairingError::session(sent.error());
  }
  if (!accepted) co_return PairingError::declined(DeclinedBy::Local);

  auto theirs = co_await receive_theirs();
  if (!theirs) co_return theirs.error();
  PairConfirmPayload record = std::move(*theirs);
  if (!record.accept) co_return PairingError::declined(DeclinedBy::Peer);
  if (record.endpoints.size() > kMaxHints) record.endpoints.resize(kMaxHints);
  co_return std::move(record.endpoints);
}

}  // namespace vhb::pairing
