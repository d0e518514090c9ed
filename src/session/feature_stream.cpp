/*
 * Opens a stream for one capability in two timed stages: getting a transport stream, then proving
 * on it that both ends share the session's key root. The set-up sends the stream id in front of
 * the handshake, because the peer needs it to derive the same key. The two handshake messages then
 * yield the ciphers, and the finished stream takes over both transport halves.
 */
#include "session/feature_stream.hpp"

#include <array>

#include "rt/deadline.hpp"
#include "session/handshake_message.hpp"
#include "session/inbound_streams.hpp"
#include "session/stream_preface.hpp"
#include "transport/transport_registry.hpp"

namespace vhb::session {

namespace {

// From the open transport stream to the finished stream.
rt::Task<SessionResult<SessionStream>> set_up_stream(Session session, transport::TransportStream stream,
                                                     protocol::Capability kind) {
  // A fresh random id gives each stream a key of its own under the same session root.
  const StreamId stream_id = random_stream_id();
  const auto prologue = stream_prologue(session.session_id());
  // The handshake state is made before anything is written, so a failure here sends the peer
  // nothing. The derived key lives only inside this lambda.
  auto handshake = [&]() -> SessionResult<noise::HandshakeState> {
    StreamKey key = derive_stream_key(session.stream_root(), stream_id);
    noise::HandshakeConfig config{.protocol_name = kStreamPattern,
                                  .role = noise::Role::Initiator,
                                  .prologue = prologue,
                                  .psk = key.span()};
    auto state = noise::HandshakeState::create(config);
    if (!state) return crypto_error(state.error());
    return std::move(*state);
  }();
  if (!handshake) co_return handshake.error();

  // Byte 0 holds the purpose and the id starts at byte 1, which leaves it 16 bytes.
  std::array<std::uint8_t, 17> opening{};
  opening[0] = static_cast<std::uint8_t>(StreamPurpose::FeatureStream);
  std::copy(stream_id.begin(), stream_id.end(), opening.begin() + 1);
  const std::span<const std::uint8_t> opening_span(opening);
  auto written = co_await rt::write_all(*stream.writer, opening_span);
  if (!written) co_return io_error(written.error());

  // The capability travels as the payload of the first handshake message, not in the plain
  // opening.
  const std::vector<std::uint8_t> header = encode_payload(StreamHeader{kind});
  const std::span<const std::uint8_t> header_span(header);
  auto first = co_await send_handshake_message(*stream.writer, *handshake, header_span);
  if (!first) co_return first.error();
  auto second = co_await recv_handshake_message(*stream.reader, *handshake);
  if (!second) co_return second.error();
  // The pattern has two messages, so the transport ciphers can be split off only after the second
  // has been read.
  auto ciphers = handshake->split();
  if (!ciphers) co_return crypto_error(ciphers.error());
  auto transport = std::make_shared<TransportState>(std::move(*ciphers));
  co_return SessionStream::create(static_cast<std::uint8_t>(kind), std::move(stream.writer), std::move(stream.reader),
                                  std::move(transport), session.session_id());
}

}  // namespace

rt::Task<SessionResult<SessionStream>> open_feature_stream(Session session, protocol::Capability kind) {
  // This check comes first, so a capability that was not negotiated gives NotSupported even on a
  // closed session.
  if (!session.capabilities().contains(kind)) co_return SessionError::refused(RefusalReason::NotSupported, kind);
  if (session.is_closed()) co_return SessionError::closed(session.close_reason());

  const auto& connection = session.connection();
  // Most opens need no wait, and then no race against a deadline either.
  auto opened = connection->try_open_stream();
  // An empty value means that opening has to wait; a failure that came at once is a value too, and
  // is returned below.
  if (!opened) {
    const rt::Duration open_limit = kOpenTransportStreamLimit;
    auto open = connection->open_stream();
    auto waited = co_await transport::run_with_deadline(session.cancel(), open_limit, std::move(open));
    opened.emplace(std::move(waited));
  }
  if (!*opened) co_return SessionError::transport(opened->error());

  const rt::Duration limit = setup_deadline(connection->kind());
  auto setup = set_up_stream(session, std::move(**opened), kind);
  auto built = co_await rt::with_deadline(session.cancel(), limit, std::move(setup));
  // Two results are nested: the outer tells whether the set-up finished in time, the inner whether
  // it succeeded. Cancellation comes from the session's own token, hence Closed with its reason.
  if (!built) {
    if (built.error() == rt::DeadlineError::cancelled) co_return SessionError::closed(session.close_reason());
    co_return SessionError::transport(transport::TransportError::timed_out(limit));
  }
  co_return std::move(*built);
}

}  // namespace vhb::session
