/*
 * Turns failures of the transport, the wire protocol and the Noise library into SessionError
 * values. Each named factory picks the Kind and supplies the arguments for its pattern in kTexts.
 * Transport closes and refusals, peer errors and decoder reports go through clean_peer_text first,
 * since the peer may have written those words; the plain text factories keep what they are given.
 */
#include "session/session_error.hpp"

#include "session/frame_io_error.hpp"
#include "session/peer_text.hpp"

namespace vhb::session {

// The switch has no default; the return after it covers a value outside the enum.
std::string_view refusal_suffix(RefusalReason reason) {
  switch (reason) {
    case RefusalReason::NotSupported: return ": not supported on this device";
    case RefusalReason::NotAllowed: return ": not allowed for this device";
    case RefusalReason::NeedsConfirmation: return ": requires confirmation";
  }
  return ": refused";
}

SessionError SessionError::transport(transport::TransportError error) {
  using TK = transport::TransportError::Kind;
  // Closed and Refused carry what the peer said when it ended the connection.
  if (error.kind() == TK::Closed) {
    error = transport::TransportError::closed(clean_peer_text(error.text()));
  } else if (error.kind() == TK::Refused) {
    error = transport::TransportError::refused(clean_peer_text(error.text()));
  }
  return keeping<Kind::Transport>(&SessionError::transport_, std::move(error));
}

SessionError SessionError::protocol(std::string text) { return carrying<Kind::Protocol>(std::move(text)); }
SessionError SessionError::crypto(std::string text) { return carrying<Kind::Crypto>(std::move(text)); }
SessionError SessionError::peer_rejected(std::string text) { return carrying<Kind::PeerRejected>(std::move(text)); }
SessionError SessionError::closed(std::string text) { return carrying<Kind::Closed>(std::move(text)); }
SessionError SessionError::truncated() { return make<Kind::Truncated>(); }
SessionError SessionError::replay(std::uint64_t message_id) { return make<Kind::Replay>(message_id); }
SessionError SessionError::too_large(std::uint64_t size) { return make<Kind::TooLarge>(size); }

// The suffix brings its own colon, because the Refused pattern "{}{}" joins the two parts
// directly.
SessionError SessionError::refused(RefusalReason reason, protocol::Capability capability) {
  return make<Kind::Refused>(codec::wire_name(capability), refusal_suffix(reason));
}

SessionError SessionError::peer_error(protocol::ErrorCode code, std::string_view message) {
  // Cleaned before both uses, so that the shown text and the stored text() agree. The move has to
  // stay in the last link of the chain, after make has read the text.
  std::string text = clean_peer_text(message);
  return make<Kind::PeerError>(codec::diag_name(code), text)
      .with(&SessionError::code_, code)
      .with(&SessionError::text_, std::move(text));
}

SessionError SessionError::from_protocol(const protocol::ProtocolError& error) {
  using PK = protocol::ProtocolError::Kind;
  switch (error.kind()) {
    case PK::Io: {
      // The frame routines put their own words on an end of stream; keep them.
      const auto ec = error.io_error();
      // The match is on exact wording: if the frame routines changed a word, the case would fall
      // through to the plain ec below.
      if (error.text() == "frame header truncated") return io_error(FrameIoError::header_truncated);
      if (error.text() == "early eof") return io_error(FrameIoError::early_eof);
      if (error.text() == "failed to write whole buffer") return io_error(FrameIoError::write_zero);
      return io_error(ec);
    }
    case PK::FrameTooLarge: return too_large(error.length());
    case PK::Peer: return peer_error(error.payload().code, error.payload().message);
    // What the decoder reports may quote the peer's bytes.
    case PK::Decode: return protocol("decode: " + clean_peer_text(error.text(), kMaxDecodeTextBytes));
    // Neither kind has a counterpart among the session kinds, so both leave the switch and become
    // Protocol with the full display text.
    case PK::Encode:
    case PK::Expected: break;
  }
  return protocol(error.display());
}

SessionError crypto_error(const noise::NoiseError& error) { return SessionError::crypto(error.display()); }

SessionError io_error(boost::system::error_code ec) {
  return SessionError::transport(transport::TransportError::io(ec));
}

}  // namespace vhb::session
