/*
 * Checks the error type shared by the session layer: the fixed text of each kind, and the
 * conversions from transport, frame, protocol and cipher errors into it. Both the kind and the
 * text are compared, since callers branch on the one and users see the other. Text that a peer can
 * influence is filtered as the error is built, so display() can be shown or logged as it stands.
 */
#include "session/session_error.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include "session/frame_io_error.hpp"

namespace vhb::session {
namespace {

using protocol::Capability;
using protocol::ErrorCode;

struct DisplayCase {
  SessionError error;
  SessionError::Kind kind;
  std::string text;
};

TEST(SessionErrorTest, EveryVariantShowsItsFixedText) {
  // A refusal is shown as the capability's wire name and then the reason. The last row has an
  // empty peer message: the text still ends in a colon and a space, so the code stays readable and
  // the format does not change.
  const std::vector<DisplayCase> cases = {
      {SessionError::transport(transport::TransportError::cancelled()), SessionError::Kind::Transport,
       "transport: operation cancelled"},
      {SessionError::transport(transport::TransportError::timed_out(std::chrono::seconds(15))),
       SessionError::Kind::Transport, "transport: operation timed out after 15s"},
      {SessionError::protocol("capability negotiation mismatch"), SessionError::Kind::Protocol,
       "protocol: capability negotiation mismatch"},
      {SessionError::crypto("record authentication failed"), SessionError::Kind::Crypto,
       "crypto: record authentication failed"},
      {SessionError::peer_rejected("device is not paired"), SessionError::Kind::PeerRejected,
       "peer rejected: device is not paired"},
      {SessionError::refused(RefusalReason::NotSupported, Capability::FileTransfer), SessionError::Kind::Refused,
       "file_transfer: not supported on this device"},
      {SessionError::refused(RefusalReason::NotAllowed, Capability::Clipboard), SessionError::Kind::Refused,
       "clipboard: not allowed for this device"},
      {SessionError::refused(RefusalReason::NeedsConfirmation, Capability::Camera), SessionError::Kind::Refused,
       "camera: requires confirmation"},
      {SessionError::closed("stream ended"), SessionError::Kind::Closed, "session closed: stream ended"},
      {SessionError::truncated(), SessionError::Kind::Truncated, "stream truncated before authenticated end"},
      {SessionError::replay(5), SessionError::Kind::Replay, "replayed or reordered message id 5"},
      {SessionError::too_large(16777217), SessionError::Kind::TooLarge, "message too large: 16777217"},
      {SessionError::peer_error(ErrorCode::Rejected, "no"), SessionError::Kind::PeerError, "peer error Rejected: no"},
      {SessionError::peer_error(ErrorCode::NotSupported, "not implemented on this device"),
       SessionError::Kind::PeerError, "peer error NotSupported: not implemented on this device"},
      {SessionError::peer_error(ErrorCode::VersionMismatch, ""), SessionError::Kind::PeerError,
       "peer error VersionMismatch: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.display(), c.text);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

TEST(SessionErrorTest, ProtocolErrorsMapByVariant) {
  using protocol::ProtocolError;
  // An I/O failure below the frame layer becomes a transport error of kind Io, so a caller can
  // still tell a broken connection from a peer that sent something wrong.
  const auto io = SessionError::from_protocol(ProtocolError::io(boost::asio::error::connection_reset));
  EXPECT_EQ(io.kind(), SessionError::Kind::Transport);
  EXPECT_EQ(io.transport_error().kind(), transport::TransportError::Kind::Io);
  EXPECT_TRUE(io.display().starts_with("transport: io: "));

  // The frame routines' own words survive the conversion.
  const auto header = SessionError::from_protocol(ProtocolError::io(boost::asio::error::eof, "frame header truncated"));
  EXPECT_EQ(header.display(), "transport: io: frame header truncated");
  const auto body = SessionError::from_protocol(ProtocolError::io(boost::asio::error::eof, "early eof"));
  EXPECT_EQ(body.display(), "transport: io: early eof");

  // A frame over the limit shares the TooLarge kind with oversized messages, and the size is
  // carried over into the text.
  const auto large = SessionError::from_protocol(ProtocolError::frame_too_large(70000));
  EXPECT_EQ(large.kind(), SessionError::Kind::TooLarge);
  EXPECT_EQ(large.display(), "message too large: 70000");

  // An error payload sent by the peer keeps its code, so callers can branch on error_code()
  // instead of on the text.
  const protocol::ErrorPayload refusal{ErrorCode::Unauthorized, "device is not trusted"};
  const auto peer = SessionError::from_protocol(ProtocolError::peer(refusal));
  EXPECT_EQ(peer.kind(), SessionError::Kind::PeerError);
  EXPECT_EQ(peer.error_code(), ErrorCode::Unauthorized);
  EXPECT_EQ(peer.display(), "peer error Unauthorized: device is not trusted");

  // Decoding, encoding and wrong-type errors share the Protocol kind. Their texts differ after the
  // prefix, which is how a reader of the log tells them apart.
  EXPECT_EQ(SessionError::from_protocol(ProtocolError::decode("missing field `kind`")).display(),
            "protocol: decode: missing field `kind`");
  EXPECT_EQ(SessionError::from_protocol(ProtocolError::encode("bad")).display(), "protocol: encode: bad");
  EXPECT_EQ(
      SessionError::from_protocol(ProtocolError::expected(protocol::MessageType::FbEntries, protocol::MessageType::Ack))
          .display(),
      "protocol: expected FbEntries, got Ack");
}

TEST(SessionErrorTest, FrameIoErrorsReadAsEndOfFile) {
  const boost::system::error_code header = FrameIoError::header_truncated;
  EXPECT_EQ(header.message(), "frame header truncated");
  // Compares a code with a condition: the frame error has its own message but counts as equal to
  // end of file, so callers that test for the end of the connection need not know about it.
  EXPECT_EQ(header, boost::system::error_code(boost::asio::error::eof).default_error_condition());
  EXPECT_EQ(boost::system::error_code(FrameIoError::write_zero).message(), "failed to write whole buffer");
}

TEST(SessionErrorTest, PeerTextsAreCleanedOnTheWayIn) {
  // The escape character is dropped, but the printable rest of its sequence stays as harmless
  // text. The line break becomes a space, which keeps the message on one line.
  const auto peer = SessionError::peer_error(ErrorCode::Rejected, "evil\x1b[2J\nnext line");
  EXPECT_EQ(peer.display(), "peer error Rejected: evil[2J next line");
  // The carriage return and the line feed each become a space and the bell is dropped, hence the
  // two trailing spaces in the expected text.
  const auto closed = SessionError::transport(transport::TransportError::closed("bye\r\n\x07"));
  EXPECT_EQ(closed.display(), "transport: connection closed: bye  ");
  // A decoder message may quote what the peer sent, so it passes through the same filter as text
  // the peer wrote as a message.
  const auto decode = SessionError::from_protocol(protocol::ProtocolError::decode("unknown variant `\x1b]0;x\x07`"));
  EXPECT_EQ(decode.display(), "protocol: decode: unknown variant `]0;x`");
}

TEST(SessionErrorTest, CryptoErrorCarriesTheLibrarysText) {
  // The cipher library's message is used without its own error kind, and the session's "crypto: "
  // prefix stands in front of it.
  const auto e = crypto_error(noise::NoiseError::protocol("handshake not finished"));
  EXPECT_EQ(e.display(), "crypto: handshake not finished");
}

}  // namespace
}  // namespace vhb::session
