/*
 * Runs the three-message Noise handshake that ties a connection to one pairing id and secret, and
 * turns it into a PairingChannel. Both sides build their state with new_handshake, check the
 * other's hello with checked_peer_hello and end in finish, which derives the SAS and the sealed
 * stream. The initiator first writes the stream preface and the id, which the responder's callers
 * have read before its function starts. The messages then alternate, starting with the initiator,
 * so the order of sends and receives on one side must mirror the other.
 */
#include "pairing/pairing_handshake.hpp"

#include <algorithm>
#include <array>

#include "pairing/pairing_keys.hpp"
#include "session/handshake_message.hpp"
#include "session/hello_check.hpp"
#include "session/stream_preface.hpp"

namespace vhb::pairing {

namespace {

using session::SessionError;

PairingError session_failure(SessionError error) { return PairingError::session(std::move(error)); }

// Both sides must pass the same prologue and pre-shared key: Noise mixes them into its state, so a
// difference makes a later handshake message fail to decrypt. The role decides who sends first.
PairingResult<noise::HandshakeState> new_handshake(const session::HandshakeConfig& local, noise::Role role,
                                                   std::span<const std::uint8_t> prologue,
                                                   std::span<const std::uint8_t> psk) {
  const noise::HandshakeConfig config{.protocol_name = kPairingPattern,
                                      .role = role,
                                      .prologue = prologue,
                                      .local_static_key = local.static_key.get(),
                                      .psk = psk};
  auto state = noise::HandshakeState::create(config);
  if (!state) return session_failure(session::crypto_error(state.error()));
  return std::move(*state);
}

// The peer's hello from its handshake payload, checked against the static key the handshake proved.
PairingResult<protocol::HelloPayload> checked_peer_hello(const noise::HandshakeState& handshake,
                                                         std::span<const std::uint8_t> payload) {
  // The peer's static key arrives inside a handshake message; without it the hello would have
  // nothing to be checked against.
  if (!handshake.remote_static()) return session_failure(SessionError::crypto("no remote static"));
  auto hello = session::decode_peer_hello(payload);
  if (!hello) return session_failure(hello.error());
  if (auto checked = session::verify_device_key(*hello, *handshake.remote_static()); !checked)
    return session_failure(checked.error());
  return std::move(*hello);
}

// The handshake hash and SAS, then the sealed stream keyed by the split.
PairingResult<PairingChannel> finish(noise::HandshakeState& handshake, transport::TransportStream stream,
                                     std::span<const std::uint8_t> id, protocol::HelloPayload peer) {
  PairingChannel channel;
  // Valid only after the last message, when both sides hold the same hash and so derive the same
  // SAS. Two separate handshakes end in different hashes, which is what the users' comparison of
  // the SAS can show.
  channel.handshake_hash = crypto::SecretArray<noise::kHashLength>(handshake.handshake_hash());
  channel.sas = derive_sas(channel.handshake_hash.span());
  auto ciphers = handshake.split();
  if (!ciphers) return session_failure(session::crypto_error(ciphers.error()));
  session::SessionId stream_id{};
  // Copies no more than the shorter of the two holds and leaves the rest zero. Both sides start
  // from the same pairing id and so get the same stream id.
  std::copy_n(id.begin(), std::min(id.size(), stream_id.size()), stream_id.begin());
  channel.stream =
      session::SessionStream::standalone(session::kNoCapabilityKind, std::move(stream), std::move(*ciphers), stream_id);
  channel.peer = std::move(peer);
  return channel;
}

}  // namespace

rt::Task<PairingResult<PairingChannel>> initiate_pairing_handshake(transport::TransportStream stream,
                                                                   const PairingOfferPayload& offer,
                                                                   const session::HandshakeConfig& local) {
  // Preface and id go out in a single write, in the order the other side reads them: the preface
  // picks the purpose, then the id picks the pending entry.
  std::vector<std::uint8_t> opening;
  const auto preface = session::encode_stream_preface(session::StreamPurpose::Pairing);
  opening.insert(opening.end(), preface.begin(), preface.end());
  opening.insert(opening.end(), offer.id.begin(), offer.id.end());
  const std::span<const std::uint8_t> opening_span(opening);
  auto written = co_await rt::write_all(*stream.writer, opening_span);
  if (!written) co_return session_failure(session::io_error(written.error()));

  const auto psk = derive_pairing_psk(offer.secret.span());
  const auto prologue = pairing_prologue(offer.id);
  auto handshake = new_handshake(local, noise::Role::Initiator, prologue, psk.span());
  if (!handshake) co_return handshake.error();

  // Message 1 goes out empty because the host has proved nothing yet; this device's hello waits
  // for message 3.
  const std::span<const std::uint8_t> no_payload;
  auto first = co_await session::send_handshake_message(*stream.writer, *handshake, no_payload);
  if (!first) co_return session_failure(first.error());
  auto second = co_await session::recv_handshake_message(*stream.reader, *handshake);
  if (!second) co_return session_failure(second.error());

  // An offer names the key it was made with; a typed code knows only the host's id.
  const auto& responder_key = handshake->remote_static();
  // Done before message 3, so that a host with another key never receives this device's hello. For
  // an offer a missing key counts as a mismatch too.
  if (!offer.is_code_entry() && (!responder_key || *responder_key != offer.host_key))
    co_return PairingError::host_key_mismatch();
  auto hello = checked_peer_hello(*handshake, *second);
  if (!hello) co_return hello.error();
  // For a typed code this takes the place of the key comparison: the id in the checked hello must
  // be the one the code's keys were derived from. An invitation without host_id skips it.
  if (offer.host_id && hello->device.device_id != *offer.host_id) co_return PairingError::host_key_mismatch();

  const std::span<const std::uint8_t> own_hello_span(local.hello);
  auto third = co_await session::send_handshake_message(*stream.writer, *handshake, own_hello_span);
  if (!third) co_return session_failure(third.error());

  co_return finish(*handshake, std::move(stream), offer.id, std::move(*hello));
}

rt::Task<PairingResult<PairingChannel>> respond_pairing_handshake(transport::TransportStream stream,
                                                                  std::span<const std::uint8_t> id,
                                                                  std::span<const std::uint8_t> secret,
                                                                  const session::HandshakeConfig& local) {
  // The same two derivations as on the initiator, from the pending entry's id and secret instead
  // of the offer's.
  const auto psk = derive_pairing_psk(secret);
  const auto prologue = pairing_prologue(id);
  auto handshake = new_handshake(local, noise::Role::Responder, prologue, psk.span());
  if (!handshake) co_return handshake.error();

  // Message 1 carries nothing this side reads.
  auto first = co_await session::recv_handshake_message(*stream.reader, *handshake);
  if (!first) co_return session_failure(first.error());
  const std::span<const std::uint8_t> own_hello_span(local.hello);
  // Carries this side's hello, which the initiator needs for its checks before it sends its own.
  auto second = co_await session::send_handshake_message(*stream.writer, *handshake, own_hello_span);
  if (!second) co_return session_failure(second.error());

  auto third = co_await session::recv_handshake_message(*stream.reader, *handshake);
  // Any failure to receive message 3 is reported as SecretMismatch, also when the initiator gave
  // up after message 2 because of the host key, so this kind alone does not prove that the secrets
  // differed.
  if (!third) co_return PairingError::secret_mismatch();
  auto hello = checked_peer_hello(*handshake, *third);
  if (!hello) co_return hello.error();

  // Takes the id the initiator sent, so that both ends build the stream with the same stream id.
  co_return finish(*handshake, std::move(stream), id, std::move(*hello));
}

}  // namespace vhb::pairing
