#pragma once
// PairingError: the error of every pairing operation, shown to users in the
// "pairing_failed" event and, behind "pairing: ", in the reply of pair_with.
#include <fmt/format.h>

#include <boost/system/result.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "session/session_error.hpp"

namespace vhb::pairing {

// Who declined a pairing.
enum class DeclinedBy : std::uint8_t { Local, Peer };

class PairingError {
 public:
  enum class Kind : std::uint8_t {
    InvalidCode,
    CodeExpired,
    UnknownCode,
    HostKeyMismatch,
    SecretMismatch,
    Declined,
    ConfirmationTimeout,
    PeerSaveFailed,
    SessionFailure,
    // The responder's own store refused the new device (it told the peer so in PairDone).
    SaveFailed,
    // Every draw of a new six-digit code met a pending one.
    NoFreeCode,
  };

  PairingError() = default;

  // "invalid pairing code: " and the text.
  static PairingError invalid_code(std::string text);
  // "pairing code expired"
  static PairingError code_expired();
  // "unknown or already used pairing code"
  static PairingError unknown_code();
  // "host key does not match the scanned QR code (possible MITM)"
  static PairingError host_key_mismatch();
  // "pairing secret mismatch"
  static PairingError secret_mismatch();
  // "pairing declined locally" or "pairing declined by the other device".
  static PairingError declined(DeclinedBy who);
  // "timed out waiting for confirmation"
  static PairingError confirmation_timeout();
  // "the other device could not save the pairing: " and the peer's reason.
  static PairingError peer_save_failed(std::string reason);
  // "session: " and the session error's text.
  static PairingError session(session::SessionError error);
  // "could not save the pairing: " and the store's text.
  static PairingError save_failed(std::string text);
  // "no free pairing code"
  static PairingError no_free_code();

  Kind kind() const { return kind_; }
  std::string display() const;

  // The text carried by InvalidCode, PeerSaveFailed and SaveFailed.
  const std::string& text() const { return text_; }
  DeclinedBy declined_by() const { return declined_by_; }
  const session::SessionError& session_error() const { return session_; }

  bool operator==(const PairingError&) const = default;

 private:
  Kind kind_ = Kind::UnknownCode;
  std::string text_;
  DeclinedBy declined_by_ = DeclinedBy::Local;
  session::SessionError session_;
};

template <class T>
using PairingResult = boost::system::result<T, PairingError>;

}  // namespace vhb::pairing

template <>
struct fmt::formatter<vhb::pairing::PairingError> : fmt::formatter<std::string_view> {
  auto format(const vhb::pairing::PairingError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
