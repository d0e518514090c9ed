#include "session/session_error.hpp"

#include "session/frame_io_error.hpp"
#include "session/peer_text.hpp"

namespace vhb::session {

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
  SessionError e;
  e.kind_ = Kind::Transport;
  // Closed and Refused carry what the peer said when it ended the connection.
  if (error.kind() == TK::Closed) {
    e.transport_ = transport::TransportError::closed(clean_peer_text(error.text()));
  } else if (error.kind() == TK::Refused) {
    e.transport_ = transport::TransportError::refused(clean_peer_text(error.text()));
  } else {
    e.transport_ = std::move(error);
  }
  return e;
}

SessionError SessionError::protocol(std::string text) {
  SessionError e;
  e.kind_ = Kind::Protocol;
  e.text_ = std::move(text);
  return e;
}

SessionError SessionError::crypto(std::string text) {
  SessionError e;
  e.kind_ = Kind::Crypto;
  e.text_ = std::move(text);
  return e;
}

SessionError SessionError::peer_rejected(std::string text) {
  SessionError e;
  e.kind_ = Kind::PeerRejected;
  e.text_ = std::move(text);
  return e;
}

SessionError SessionError::refused(RefusalReason reason, protocol::Capability capability) {
  SessionError e;
  e.kind_ = Kind::Refused;
  e.reason_ = reason;
  e.capability_ = capability;
  return e;
}

SessionError SessionError::closed(std::string text) {
  SessionError e;
  e.kind_ = Kind::Closed;
  e.text_ = std::move(text);
  return e;
}

SessionError SessionError::truncated() {
  SessionError e;
  e.kind_ = Kind::Truncated;
  return e;
}

SessionError SessionError::replay(std::uint64_t message_id) {
  SessionError e;
  e.kind_ = Kind::Replay;
  e.number_ = message_id;
  return e;
}

SessionError SessionError::too_large(std::uint64_t size) {
  SessionError e;
  e.kind_ = Kind::TooLarge;
  e.number_ = size;
  return e;
}

SessionError SessionError::peer_error(protocol::ErrorCode code, std::string_view message) {
  SessionError e;
  e.kind_ = Kind::PeerError;
  e.code_ = code;
  e.text_ = clean_peer_text(message);
  return e;
}

SessionError SessionError::from_protocol(const protocol::ProtocolError& error) {
  using PK = protocol::ProtocolError::Kind;
  switch (error.kind()) {
    case PK::Io: {
      // The frame routines put their own words on an end of stream; keep them.
      const auto ec = error.io_error();
      if (error.text() == "frame header truncated") return io_error(FrameIoError::header_truncated);
      if (error.text() == "early eof") return io_error(FrameIoError::early_eof);
      if (error.text() == "failed to write whole buffer") return io_error(FrameIoError::write_zero);
      return io_error(ec);
    }
    case PK::FrameTooLarge: return too_large(error.length());
    case PK::Peer: return peer_error(error.payload().code, error.payload().message);
    // What the decoder reports may quote the peer's bytes.
    case PK::Decode: return protocol("decode: " + clean_peer_text(error.text(), kMaxDecodeTextBytes));
    case PK::Encode:
    case PK::Expected: break;
  }
  return protocol(error.display());
}

std::string SessionError::display() const {
  switch (kind_) {
    case Kind::Transport: return "transport: " + transport_.display();
    case Kind::Protocol: return "protocol: " + text_;
    case Kind::Crypto: return "crypto: " + text_;
    case Kind::PeerRejected: return "peer rejected: " + text_;
    case Kind::Refused: return fmt::format("{}{}", codec::wire_name(capability_), refusal_suffix(reason_));
    case Kind::Closed: return "session closed: " + text_;
    case Kind::Truncated: return "stream truncated before authenticated end";
    case Kind::Replay: return fmt::format("replayed or reordered message id {}", number_);
    case Kind::TooLarge: return fmt::format("message too large: {}", number_);
    case Kind::PeerError: return fmt::format("peer error {}: {}", codec::diag_name(code_), text_);
  }
  return text_;
}

bool SessionError::operator==(const SessionError& other) const {
  return kind_ == other.kind_ && display() == other.display();
}

SessionError crypto_error(const noise::NoiseError& error) { return SessionError::crypto(error.display()); }

SessionError io_error(boost::system::error_code ec) {
  return SessionError::transport(transport::TransportError::io(ec));
}

}  // namespace vhb::session
