#pragma once
// SessionError: the one error of the session layer, shown through fixed texts.
#include <boost/system/result.hpp>
#include <cstdint>
#include <string>

#include "error/shape.hpp"
#include "noise/error.hpp"
#include "protocol/capability.hpp"
#include "protocol/error_payload.hpp"
#include "protocol/protocol_error.hpp"
#include "transport/transport_error.hpp"

namespace vhb::session {

// Why a feature stream is refused for a capability.
enum class RefusalReason : std::uint8_t { NotSupported, NotAllowed, NeedsConfirmation };

// ": not supported on this device", ": not allowed for this device", ": requires confirmation"
std::string_view refusal_suffix(RefusalReason reason);

class SessionError : public error::Shape<SessionError> {
 public:
  enum class Kind : std::uint8_t {
    Transport,
    Protocol,
    Crypto,
    PeerRejected,
    Refused,
    Closed,
    Truncated,
    Replay,
    TooLarge,
    PeerError,
  };
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::Protocol, "protocol: {}"},
      {Kind::Transport, "transport: {}"},
      {Kind::Crypto, "crypto: {}"},
      {Kind::PeerRejected, "peer rejected: {}"},
      {Kind::Refused, "{}{}"},  // the capability's wire name, the refusal's suffix
      {Kind::Closed, "session closed: {}"},
      {Kind::Truncated, "stream truncated before authenticated end"},
      {Kind::Replay, "replayed or reordered message id {}"},
      {Kind::TooLarge, "message too large: {}"},  // the size
      {Kind::PeerError, "peer error {}: {}"},     // the code's variant name, the message
  };

  // A close text that the transport got from the peer is cleaned (clean_peer_text).
  static SessionError transport(transport::TransportError error);
  static SessionError protocol(std::string text);
  static SessionError crypto(std::string text);
  static SessionError peer_rejected(std::string text);
  // E.g. "clipboard: not allowed for this device".
  static SessionError refused(RefusalReason reason, protocol::Capability capability);
  static SessionError closed(std::string text);
  static SessionError truncated();
  static SessionError replay(std::uint64_t message_id);
  static SessionError too_large(std::uint64_t size);
  // Only peers send these, so the message is cleaned (clean_peer_text).
  static SessionError peer_error(protocol::ErrorCode code, std::string_view message);

  // The wire protocol's errors as the session layer reports them: Io becomes
  // Transport (I/O), FrameTooLarge TooLarge, Peer PeerError, the rest
  // Protocol with the protocol error's text (a decoder's report, which may
  // quote the peer's bytes, cleaned).
  static SessionError from_protocol(const protocol::ProtocolError& error);

  const transport::TransportError& transport_error() const { return transport_; }
  // The text of Protocol, Crypto, PeerRejected and Closed; the message of PeerError.
  const std::string& text() const { return text_; }
  protocol::ErrorCode error_code() const { return code_; }

 private:
  template <Kind K>
  static SessionError carrying(std::string text) {
    return make<K>(text).with(&SessionError::text_, std::move(text));
  }

  transport::TransportError transport_;
  std::string text_;
  protocol::ErrorCode code_ = protocol::ErrorCode::Internal;
};

template <class T>
using SessionResult = boost::system::result<T, SessionError>;

// A refusal of the Noise library: Crypto with the library's own text.
SessionError crypto_error(const noise::NoiseError& error);

// An I/O failure of a transport stream half: Transport carrying the I/O error.
SessionError io_error(boost::system::error_code ec);

}  // namespace vhb::session
