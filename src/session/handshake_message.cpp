#include "session/handshake_message.hpp"

#include "protocol/frame.hpp"

namespace vhb::session {

rt::Task<SessionResult<void>> send_handshake_message(rt::AsyncWriter& writer, noise::HandshakeState& handshake,
                                                     std::span<const std::uint8_t> payload) {
  // The message in a buffer of its own size (the Noise library refuses one
  // over kHandshakeMessageMax), so that no large buffer is zeroed per message.
  auto message = handshake.write_message(payload);
  if (!message) co_return crypto_error(message.error());
  const std::span<const std::uint8_t> body(*message);
  auto written = co_await protocol::write_frame(writer, body);
  if (!written) co_return SessionError::from_protocol(written.error());
  co_return SessionResult<void>();
}

rt::Task<SessionResult<std::vector<std::uint8_t>>> recv_handshake_message(rt::AsyncReader& reader,
                                                                          noise::HandshakeState& handshake) {
  auto frame = co_await protocol::read_frame(reader);
  if (!frame) co_return SessionError::from_protocol(frame.error());
  if (!*frame) co_return SessionError::truncated();
  auto payload = handshake.read_message(**frame);
  if (!payload) co_return SessionError::crypto("handshake message rejected");
  co_return std::move(*payload);
}

}  // namespace vhb::session
