/*
 * Runs the receiving side of the streams a session's peer opens. The accept loop takes a transport
 * stream, waits for a set-up permit and spawns a task, which runs the handshake under a deadline
 * and queues the finished stream. Set-up looks for a replayed stream id before it derives a key,
 * and checks access only after the handshake, when the requested capability is known and a refusal
 * can travel over the encrypted stream. The loop and its tasks share the session, its set of seen
 * ids, the permits and the queue.
 */
#include "session/inbound_streams.hpp"

#include <array>

#include "crypto/secret.hpp"
#include "log/log.hpp"
#include "rt/deadline.hpp"
#include "rt/spawn.hpp"
#include "session/handshake_message.hpp"
#include "session/session_state.hpp"
#include "session/stream_preface.hpp"

namespace vhb::session {

namespace {

constexpr std::string_view kLogTarget = "vhb_session";
// One purpose byte, then the 16 bytes of the stream id.
constexpr std::size_t kStreamOpeningSize = 17;

// Sends the refusal's end and drains the opener's messages, in the background.
rt::Task<void> close_refused_stream(SessionStream stream) { (void)co_await stream.close(); }

std::string peer_id_text(const Session& session) { return identity::encode_device_id(session.peer().device_id); }

}  // namespace

std::chrono::seconds setup_deadline(transport::TransportKind kind) {
  using transport::TransportKind;
  return kind == TransportKind::WebRtc || kind == TransportKind::Relay ? std::chrono::seconds(30)
                                                                       : std::chrono::seconds(15);
}

boost::system::result<std::uint16_t, RefusalReason> check_stream_access(const NegotiatedCapabilities& capabilities,
                                                                        const protocol::Grants& grants,
                                                                        protocol::Capability kind) {
  // Negotiation is looked up before the grant, so a capability that is neither negotiated nor
  // granted is reported as NotSupported.
  const auto agreed = capabilities.find(kind);
  if (agreed == capabilities.end()) return RefusalReason::NotSupported;
  const auto grant = grants.find(kind);
  if (grant == grants.end()) return RefusalReason::NotAllowed;
  switch (grant->second) {
    case protocol::Grant::Allow: return agreed->second;
    case protocol::Grant::Ask: return RefusalReason::NeedsConfirmation;
    case protocol::Grant::Deny: break;
  }
  // Deny ends here, and so does a grant value outside the three, so an unknown value refuses
  // access.
  return RefusalReason::NotAllowed;
}

rt::Task<SessionResult<std::optional<SessionStream>>> establish_inbound_stream(transport::TransportStream stream,
                                                                               Session session) {
  using Delivered = std::optional<SessionStream>;
  std::array<std::uint8_t, kStreamOpeningSize> opening{};
  const std::span<std::uint8_t> opening_span(opening);
  auto read = co_await rt::read_exact(*stream.reader, opening_span);
  if (!read) co_return io_error(read.error());
  if (opening[0] != static_cast<std::uint8_t>(StreamPurpose::FeatureStream))
    co_return SessionError::protocol("unexpected stream purpose inside session");
  // The id is recorded before the handshake and is not taken back when a later step fails, so a
  // second attempt needs a new id.
  StreamId stream_id{};
  std::copy(opening.begin() + 1, opening.end(), stream_id.begin());
  // Before any key work: a replayed opening costs one lookup.
  if (!session.state()->seen_stream_ids.insert(stream_id)) co_return SessionError::replay(0);

  // Noise mixes the prologue into the handshake hash, so both ends must build it from the same
  // session id; an opening made for another session fails authentication.
  const auto prologue = stream_prologue(session.session_id());
  auto handshake = [&]() -> SessionResult<noise::HandshakeState> {
    // The stream key exists only while the handshake state is created; it is destroyed when the
    // lambda returns, before the next wait on the network.
    StreamKey key = derive_stream_key(session.stream_root(), stream_id);
    noise::HandshakeConfig config{.protocol_name = kStreamPattern,
                                  .role = noise::Role::Responder,
                                  .prologue = prologue,
                                  .psk = key.span()};
    auto state = noise::HandshakeState::create(config);
    if (!state) return crypto_error(state.error());
    return std::move(*state);
  }();
  if (!handshake) co_return handshake.error();

  auto first = co_await recv_handshake_message(*stream.reader, *handshake);
  if (!first) co_return first.error();
  auto header = decode_payload<StreamHeader>(*first);
  if (!header) co_return header.error();
  const std::span<const std::uint8_t> no_payload;
  auto second = co_await send_handshake_message(*stream.writer, *handshake, no_payload);
  if (!second) co_return second.error();
  // The split into transport ciphers has to follow both messages, since Noise allows it only once
  // the handshake pattern is complete.
  auto ciphers = handshake->split();
  if (!ciphers) co_return crypto_error(ciphers.error());

  auto transport = std::make_shared<TransportState>(std::move(*ciphers));
  // The raw reader and writer move into the session stream here; from now on the answer to the
  // opener goes through `accepted`.
  SessionStream accepted = SessionStream::create(static_cast<std::uint8_t>(header->kind), std::move(stream.writer),
                                                 std::move(stream.reader), std::move(transport), session.session_id());
  const auto access = check_stream_access(session.capabilities(), session.grants(), header->kind);
  if (access) co_return Delivered(std::move(accepted));
  if (access.error() == RefusalReason::NeedsConfirmation) {
    // Grant ask: the node puts the question to its user before it serves the stream.
    accepted.set_ask_first();
    co_return Delivered(std::move(accepted));
  }

  const auto refusal = SessionError::refused(access.error(), header->kind);
  const std::string denied = refusal.display();
  VHB_LOG_INFO(kLogTarget, "stream refused", log::field("peer", peer_id_text(session)), log::field("denied", denied));
  // NeedsConfirmation has already returned above, so what is left is NotSupported or NotAllowed,
  // and the latter goes out as Unauthorized.
  const protocol::ErrorPayload payload{access.error() == RefusalReason::NotSupported
                                           ? protocol::ErrorCode::NotSupported
                                           : protocol::ErrorCode::Unauthorized,
                                       denied};
  auto sent = co_await accepted.send(protocol::MessageType::Error, payload);
  // A refusal that could not be sent is returned as an error, so the caller logs it as a rejected
  // stream.
  if (!sent) co_return sent.error();
  // Closing in a task of its own lets this set-up return at once, so a peer slow to end its side
  // holds up neither the deadline nor the permit.
  rt::spawn(session.executor(), close_refused_stream(std::move(accepted)));
  co_return Delivered();
}

// The permit is held for the task's whole life and given back when it ends, however it ends.
rt::Task<void> handle_inbound_stream([[maybe_unused]] rt::Semaphore::Permit permit, transport::TransportStream stream,
                                     Session session, rt::Sender<SessionStream> inbound) {
  // The limit covers the set-up alone. The later wait for room in the queue ends only with room or
  // the session, and it keeps the permit, so a consumer that stops reading in time halts the
  // accept loop too.
  const rt::Duration limit = setup_deadline(session.connection()->kind());
  auto setup = establish_inbound_stream(std::move(stream), session);
  auto result = co_await rt::with_deadline(rt::never_cancelled(), limit, std::move(setup));
  // Three layers are unwrapped in turn: the deadline's result, the set-up's result, and the
  // optional that is empty after a refusal.
  if (!result) {
    VHB_LOG_DEBUG(kLogTarget, "inbound stream handshake timed out");
    co_return;
  }
  if (!*result) {
    VHB_LOG_DEBUG(kLogTarget, "inbound stream rejected", log::field("error", result->error()));
    co_return;
  }
  if (!**result) co_return;  // refused; it closes in the background
  // A closed session takes no more streams: waiting for room ends with it.
  SessionStream ready = std::move(***result);
  (void)co_await inbound.send(std::move(ready), session.cancel());
}

rt::Task<void> accept_inbound_streams(Session session, rt::Sender<SessionStream> inbound) {
  const auto& s = *session.state();
  rt::Semaphore setups(kInboundSetupLimit);
  for (;;) {
    // Not raced against the session's end: a session that ends has its
    // connection closed by the control writer, which ends this wait too.
    auto accepted = co_await s.connection->accept_stream();
    // Tested before the accept's own result, so that an accept that fails because the session
    // ended is not recorded as the reason for closing.
    if (s.cancel.is_cancelled()) co_return;  // a stream that came with the end is dropped unanswered
    if (!accepted) {
      // Through SessionError, which cleans a close text that came from the peer.
      const auto failure = SessionError::transport(accepted.error());
      // A failed accept is final: the session is marked closed and the loop ends without another
      // try.
      session.mark_closed("accept failed: " + failure.transport_error().display());
      co_return;
    }
    // The permit is taken after the accept, so with all of them in use one more stream waits here
    // and no other is accepted until a set-up task ends.
    auto permit = co_await setups.acquire(s.cancel);
    if (!permit) co_return;  // the stream is dropped unanswered
    rt::spawn(s.ex, handle_inbound_stream(std::move(*permit), std::move(*accepted), session, inbound));
  }
}

}  // namespace vhb::session
