/*
 * Runs both sides of the three-message Noise XX handshake and ends in Session::start. The
 * initiator learns the peer's hello from the second message and decides on trust before it sends
 * its own in the third. The responder learns the peer only from the third message, so it finishes
 * the keys first and sends its decision as a sealed envelope on the new control stream. Both sides
 * then compute the negotiated capabilities, and the initiator compares its result with the one it
 * receives. with_handshake_deadline bounds either side in time and closes the connection on
 * failure.
 */
#include "session/session_handshake.hpp"

#include <boost/asio/this_coro.hpp>

#include "rt/deadline.hpp"
#include "rt/sleep.hpp"
#include "session/handshake_message.hpp"
#include "session/hello_check.hpp"
#include "session/stream_keys.hpp"
#include "session/stream_preface.hpp"
#include "wire/constants.hpp"

namespace vhb::session {

namespace {

using protocol::MessageType;
using transport::TransportStream;

// Noise mixes this name into the handshake hash, so both sides need the same string byte for byte.
constexpr std::string_view kSessionPattern = "Noise_XX_25519_ChaChaPoly_BLAKE2s";

// The prologue is mixed into the handshake hash and never sent. With differing prologues the first
// XX message, which is not encrypted, still reads correctly; the initiator then fails to decrypt
// the second.
std::span<const std::uint8_t> session_prologue() {
  const auto label = wire::kSessionPrologue;
  return {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()};
}

SessionResult<noise::HandshakeState> new_handshake(const HandshakeConfig& config, noise::Role role) {
  // The key goes in as a raw pointer. Both handshake coroutines hold the shared config by value,
  // which keeps the key alive until they finish.
  const noise::HandshakeConfig noise_config{.protocol_name = kSessionPattern,
                                            .role = role,
                                            .prologue = session_prologue(),
                                            .local_static_key = config.static_key.get()};
  auto state = noise::HandshakeState::create(noise_config);
  if (!state) return crypto_error(state.error());
  return std::move(*state);
}

// What a finished Noise handshake leaves: the keys of the session and its control stream.
struct SessionKeys {
  SessionId session_id{};
  crypto::SecretBytes stream_root;
  SharedTransportState transport;
};

SessionResult<SessionKeys> finish_handshake(noise::HandshakeState& handshake) {
  const auto h = handshake.handshake_hash();
  // Copied before the split, so that the derivations below do not depend on what split_with_keys
  // leaves in the handshake state.
  const std::vector<std::uint8_t> hash(h.begin(), h.end());
  SessionKeys keys;
  auto split = handshake.split_with_keys();
  if (!split) return crypto_error(split.error());
  keys.stream_root = derive_stream_root(split->keys, hash);
  keys.transport = std::make_shared<TransportState>(std::move(split->ciphers));
  // The id comes from the handshake hash alone, which is equal on both sides once the handshake is
  // complete, so it need not be sent. The stream root also takes in the split's secret keys.
  keys.session_id = derive_session_id(hash);
  return keys;
}

// In XX the peer's static key arrives with the second message for the initiator and the third for
// the responder; asked for earlier, this gives a Crypto error.
SessionResult<noise::PublicKey> remote_static(const noise::HandshakeState& handshake) {
  if (!handshake.remote_static()) return SessionError::crypto("no remote static");
  return *handshake.remote_static();
}

// The responder's refusal, sealed with the finished handshake's keys so that
// the initiator can authenticate it. Its outcome does not matter.
rt::Task<void> send_refusal(SessionStream& control) {
  const protocol::ErrorPayload refusal{protocol::ErrorCode::Unauthorized, std::string(kNotTrustedMessage)};
  (void)co_await control.send(MessageType::Error, refusal);
  (void)co_await control.writer().flush();
}

}  // namespace

SessionResult<std::shared_ptr<const HandshakeConfig>> HandshakeConfig::create(const identity::LocalIdentity& identity,
                                                                              CapabilityRanges capabilities) {
  auto key = noise::PrivateKey::from_bytes(identity.secret.span());
  if (!key) return crypto_error(key.error());
  // The hello is built from info, while Noise proves possession of the secret key. Without this
  // check the device could announce one identity and prove another.
  if (key->public_key() != identity.info.public_key)
    return SessionError::crypto("identity key does not match its public key");
  auto config = std::make_shared<HandshakeConfig>();
  config->info = identity.info;
  config->static_key = std::make_shared<const noise::PrivateKey>(std::move(*key));
  config->capabilities = std::move(capabilities);
  // Encoding reads info and capabilities from the config, so both must be filled in before this
  // step.
  auto hello = protocol::encode_hello(protocol::build_local_hello(config->info, config->capabilities));
  if (!hello) return SessionError::from_protocol(hello.error());
  config->hello = std::move(*hello);
  return std::shared_ptr<const HandshakeConfig>(std::move(config));
}

std::chrono::seconds handshake_deadline(transport::TransportKind kind) {
  using transport::TransportKind;
  return kind == TransportKind::WebRtc || kind == TransportKind::Relay ? std::chrono::seconds(30)
                                                                       : std::chrono::seconds(15);
}

rt::Task<SessionResult<Session>> session_handshake(std::shared_ptr<transport::Connection> connection,
                                                   SharedHandshakeConfig config, SharedPeerVerifier verifier) {
  auto opened = co_await connection->open_stream();
  if (!opened) co_return SessionError::transport(opened.error());
  TransportStream stream = std::move(*opened);
  // The preface goes out as plain bytes ahead of Noise; the accepting side's caller consumes it
  // before starting its half.
  const auto preface = encode_stream_preface(StreamPurpose::Session);
  const std::span<const std::uint8_t> preface_span(preface);
  auto written = co_await rt::write_all(*stream.writer, preface_span);
  if (!written) co_return io_error(written.error());

  auto handshake = new_handshake(*config, noise::Role::Initiator);
  if (!handshake) co_return handshake.error();
  // The first XX message has no key yet to encrypt with, so it carries no payload.
  const std::span<const std::uint8_t> no_payload;
  auto first = co_await send_handshake_message(*stream.writer, *handshake, no_payload);
  if (!first) co_return first.error();
  auto second = co_await recv_handshake_message(*stream.reader, *handshake);
  if (!second) co_return second.error();
  auto hello = decode_peer_hello(*second);
  if (!hello) co_return hello.error();
  auto key = remote_static(*handshake);
  if (!key) co_return key.error();
  // Ties the device the hello claims to be to the key Noise authenticated. The verifier must come
  // after this, since it is given only hello->device.
  auto checked = verify_device_key(*hello, *key);
  if (!checked) co_return checked.error();
  auto verdict = co_await verifier->verify(hello->device);
  if (!verdict) co_return SessionError::peer_rejected(verdict.error());

  // Who this device is goes out only now, to a peer that is authenticated and trusted.
  const std::span<const std::uint8_t> local_hello_span(config->hello);
  auto third = co_await send_handshake_message(*stream.writer, *handshake, local_hello_span);
  if (!third) co_return third.error();

  auto keys = finish_handshake(*handshake);
  if (!keys) co_return keys.error();
  SessionStream control = SessionStream::create(kNoCapabilityKind, std::move(stream.writer), std::move(stream.reader),
                                                std::move(keys->transport), keys->session_id);

  // The first sealed envelope holds the responder's decision. A refusal arrives as an Error
  // message, which fails the expect below; an empty result means the stream ended without a
  // decision.
  auto envelope = co_await control.recv_envelope();
  if (!envelope) co_return envelope.error();
  if (!*envelope) co_return SessionError::closed("stream ended");
  auto accept = std::move(**envelope).expect(MessageType::SessionAccept);
  if (!accept) co_return SessionError::from_protocol(accept.error());
  auto payload = decode_payload<SessionAcceptPayload>(accept->p);
  if (!payload) co_return payload.error();
  // The received set is only compared, not adopted: each side computes it from its own ranges and
  // the peer's, so negotiate_capabilities must give the same result with its arguments swapped.
  NegotiatedCapabilities expected = negotiate_capabilities(config->capabilities, hello->capabilities);
  if (payload->negotiated != expected) co_return SessionError::protocol("capability negotiation mismatch");

  // Reached only after trust, acceptance and capabilities have all been settled; each earlier
  // failure returns without marking the connection.
  connection->mark_authenticated();
  auto ex = co_await boost::asio::this_coro::executor;
  co_return Session::start(std::move(ex), std::move(connection), std::move(hello->device), std::move(*verdict),
                           std::move(expected), keys->session_id, std::move(keys->stream_root), std::move(control));
}

rt::Task<SessionResult<Session>> accept_session_handshake(std::shared_ptr<transport::Connection> connection,
                                                          TransportStream stream, SharedHandshakeConfig config,
                                                          SharedPeerVerifier verifier) {
  auto handshake = new_handshake(*config, noise::Role::Responder);
  if (!handshake) co_return handshake.error();
  auto first = co_await recv_handshake_message(*stream.reader, *handshake);
  if (!first) co_return first.error();
  const std::span<const std::uint8_t> local_hello_span(config->hello);
  auto second = co_await send_handshake_message(*stream.writer, *handshake, local_hello_span);
  if (!second) co_return second.error();
  auto third = co_await recv_handshake_message(*stream.reader, *handshake);
  if (!third) co_return third.error();
  auto hello = decode_peer_hello(*third);
  if (!hello) co_return hello.error();
  auto key = remote_static(*handshake);
  if (!key) co_return key.error();

  // The keys are finished before the peer is judged, because a refusal also has to travel sealed
  // on the control stream.
  auto keys = finish_handshake(*handshake);
  if (!keys) co_return keys.error();
  SessionStream control = SessionStream::create(kNoCapabilityKind, std::move(stream.writer), std::move(stream.reader),
                                                std::move(keys->transport), keys->session_id);

  std::optional<SessionError> refusal;
  protocol::Grants grants;
  if (auto checked = verify_device_key(*hello, *key); !checked) {
    refusal = checked.error();
  } else {
    auto verdict = co_await verifier->verify(hello->device);
    if (verdict) {
      grants = std::move(*verdict);
    } else {
      refusal = SessionError::peer_rejected(verdict.error());
    }
  }
  // The peer is told only the generic message, while the caller gets the precise cause. The
  // connection is left open here; with_handshake_deadline closes it after its pause.
  if (refusal) {
    co_await send_refusal(control);
    co_return *refusal;
  }

  NegotiatedCapabilities negotiated = negotiate_capabilities(config->capabilities, hello->capabilities);
  const SessionAcceptPayload accept{negotiated};
  auto sent = co_await control.send(MessageType::SessionAccept, accept);
  if (!sent) co_return sent.error();

  connection->mark_authenticated();
  auto ex = co_await boost::asio::this_coro::executor;
  co_return Session::start(std::move(ex), std::move(connection), std::move(hello->device), std::move(grants),
                           std::move(negotiated), keys->session_id, std::move(keys->stream_root), std::move(control));
}

rt::Task<SessionResult<Session>> with_handshake_deadline(std::shared_ptr<transport::Connection> connection,
                                                         rt::CancellationToken cancel,
                                                         rt::Task<SessionResult<Session>> handshake,
                                                         rt::Duration pause_before_close) {
  const rt::Duration limit = handshake_deadline(connection->kind());
  auto raced = co_await rt::with_deadline(cancel, limit, std::move(handshake));
  // Stands for cancellation unless replaced below, by the handshake's own result or by a timeout.
  // On a relay connection, for example, the limit is 30 s and the timeout error carries that
  // value.
  SessionResult<Session> result = SessionError::transport(transport::TransportError::cancelled());
  if (raced) {
    result = std::move(*raced);
  } else if (raced.error() == rt::DeadlineError::timed_out) {
    result = SessionError::transport(transport::TransportError::timed_out(limit));
  }
  if (!result) {
    // The pause applies to every failure, timeouts and cancellation included. It takes no token,
    // so a cancelled caller also waits for its full length.
    if (pause_before_close > rt::Duration::zero()) co_await rt::sleep_for(pause_before_close);
    std::string reason(kHandshakeFailedReason);
    co_await connection->close(std::move(reason));
  }
  co_return result;
}

rt::Task<SessionResult<Session>> handshake_with_timeout(std::shared_ptr<transport::Connection> connection,
                                                        SharedHandshakeConfig config, SharedPeerVerifier verifier,
                                                        rt::CancellationToken cancel) {
  // The connection is copied, not moved, because the wrapper needs it again to read its kind and
  // to close it. No pause is passed: the initiator sends no refusal that would need time to
  // arrive.
  auto handshake = session_handshake(connection, std::move(config), std::move(verifier));
  auto result = co_await with_handshake_deadline(connection, std::move(cancel), std::move(handshake));
  co_return result;
}

}  // namespace vhb::session
