#pragma once
// SessionError: the one error of the session layer, shown through fixed texts.
#include <fmt/format.h>

#include <boost/system/result.hpp>
#include <cstdint>
#include <string>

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

class SessionError {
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

  SessionError() = default;

  // "transport: " and the transport error's text. A close text that the
  // transport got from the peer is cleaned (clean_peer_text).
  static SessionError transport(transport::TransportError error);
  // "protocol: " and the text.
  static SessionError protocol(std::string text);
  // "crypto: " and the text.
  static SessionError crypto(std::string text);
  // "peer rejected: " and the text.
  static SessionError peer_rejected(std::string text);
  // The capability's wire name and the refusal's suffix, e.g. "clipboard: not allowed for this device".
  static SessionError refused(RefusalReason reason, protocol::Capability capability);
  // "session closed: " and the text.
  static SessionError closed(std::string text);
  // "stream truncated before authenticated end"
  static SessionError truncated();
  // "replayed or reordered message id " and the id.
  static SessionError replay(std::uint64_t message_id);
  // "message too large: " and the size.
  static SessionError too_large(std::uint64_t size);
  // "peer error ", the code's variant name, ": " and the message. Only peers
  // send these, so the message is cleaned (clean_peer_text).
  static SessionError peer_error(protocol::ErrorCode code, std::string_view message);

  // The wire protocol's errors as the session layer reports them: Io becomes
  // Transport (I/O), FrameTooLarge TooLarge, Peer PeerError, the rest
  // Protocol with the protocol error's text (a decoder's report, which may
  // quote the peer's bytes, cleaned).
  static SessionError from_protocol(const protocol::ProtocolError& error);

  Kind kind() const { return kind_; }
  std::string display() const;

  const transport::TransportError& transport_error() const { return transport_; }
  // The text of Protocol, Crypto, PeerRejected and Closed; the message of PeerError.
  const std::string& text() const { return text_; }
  RefusalReason refusal_reason() const { return reason_; }
  protocol::Capability capability() const { return capability_; }
  // The message id of Replay, the size of TooLarge.
  std::uint64_t number() const { return number_; }
  protocol::ErrorCode error_code() const { return code_; }

  bool operator==(const SessionError& other) const;

 private:
  Kind kind_ = Kind::Protocol;
  transport::TransportError transport_;
  std::string text_;
  RefusalReason reason_ = RefusalReason::NotSupported;
  protocol::Capability capability_ = protocol::Capability::FileTransfer;
  std::uint64_t number_ = 0;
  protocol::ErrorCode code_ = protocol::ErrorCode::Internal;
};

template <class T>
using SessionResult = boost::system::result<T, SessionError>;

// A refusal of the Noise library: Crypto with the library's own text.
SessionError crypto_error(const noise::NoiseError& error);

// An I/O failure of a transport stream half: Transport carrying the I/O error.
SessionError io_error(boost::system::error_code ec);

}  // namespace vhb::session

template <>
struct fmt::formatter<vhb::session::SessionError> : fmt::formatter<std::string_view> {
  auto format(const vhb::session::SessionError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
