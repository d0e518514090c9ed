#pragma once
// PairingError: the error of every pairing operation, shown to users in the
// "pairing_failed" event and, behind "pairing: ", in the reply of pair_with.
#include <boost/system/result.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "error/shape.hpp"
#include "session/session_error.hpp"

namespace vhb::pairing {

// Who declined a pairing.
enum class DeclinedBy : std::uint8_t { Local, Peer };

class PairingError : public error::Shape<PairingError> {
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
    // The invitation was made by this device itself.
    OwnOffer,
  };
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::UnknownCode, "unknown or already used pairing code"},
      {Kind::InvalidCode, "invalid pairing code: {}"},
      {Kind::CodeExpired, "pairing code expired"},
      {Kind::HostKeyMismatch, "host key does not match the scanned QR code (possible MITM)"},
      {Kind::SecretMismatch, "pairing secret mismatch"},
      {Kind::Declined, "pairing declined {}"},  // "locally" or "by the other device"
      {Kind::ConfirmationTimeout, "timed out waiting for confirmation"},
      {Kind::PeerSaveFailed, "the other device could not save the pairing: {}"},  // the peer's reason
      {Kind::SessionFailure, "session: {}"},
      {Kind::SaveFailed, "could not save the pairing: {}"},  // the store's text
      {Kind::NoFreeCode, "no free pairing code"},
      {Kind::OwnOffer, "this pairing offer is this device's own: use it on the other device"},
  };

  static PairingError invalid_code(std::string_view text);
  static PairingError code_expired();
  static PairingError unknown_code();
  static PairingError host_key_mismatch();
  static PairingError secret_mismatch();
  static PairingError declined(DeclinedBy who);
  static PairingError confirmation_timeout();
  static PairingError peer_save_failed(std::string_view reason);
  static PairingError session(const session::SessionError& error);
  static PairingError save_failed(std::string_view text);
  static PairingError no_free_code();
  static PairingError own_offer();
};

template <class T>
using PairingResult = boost::system::result<T, PairingError>;

}  // namespace vhb::pairing
