#include "pairing/pairing_error.hpp"

namespace vhb::pairing {

PairingError PairingError::invalid_code(std::string text) {
  PairingError e;
  e.kind_ = Kind::InvalidCode;
  e.text_ = std::move(text);
  return e;
}

PairingError PairingError::code_expired() {
  PairingError e;
  e.kind_ = Kind::CodeExpired;
  return e;
}

PairingError PairingError::unknown_code() {
  PairingError e;
  e.kind_ = Kind::UnknownCode;
  return e;
}

PairingError PairingError::host_key_mismatch() {
  PairingError e;
  e.kind_ = Kind::HostKeyMismatch;
  return e;
}

PairingError PairingError::secret_mismatch() {
  PairingError e;
  e.kind_ = Kind::SecretMismatch;
  return e;
}

PairingError PairingError::declined(DeclinedBy who) {
  PairingError e;
  e.kind_ = Kind::Declined;
  e.declined_by_ = who;
  return e;
}

PairingError PairingError::confirmation_timeout() {
  PairingError e;
  e.kind_ = Kind::ConfirmationTimeout;
  return e;
}

PairingError PairingError::peer_save_failed(std::string reason) {
  PairingError e;
  e.kind_ = Kind::PeerSaveFailed;
  e.text_ = std::move(reason);
  return e;
}

PairingError PairingError::session(session::SessionError error) {
  PairingError e;
  e.kind_ = Kind::SessionFailure;
  e.session_ = std::move(error);
  return e;
}

PairingError PairingError::save_failed(std::string text) {
  PairingError e;
  e.kind_ = Kind::SaveFailed;
  e.text_ = std::move(text);
  return e;
}

PairingError PairingError::no_free_code() {
  PairingError e;
  e.kind_ = Kind::NoFreeCode;
  return e;
}

std::string PairingError::display() const {
  switch (kind_) {
    case Kind::InvalidCode: return "invalid pairing code: " + text_;
    case Kind::CodeExpired: return "pairing code expired";
    case Kind::UnknownCode: return "unknown or already used pairing code";
    case Kind::HostKeyMismatch: return "host key does not match the scanned QR code (possible MITM)";
    case Kind::SecretMismatch: return "pairing secret mismatch";
    case Kind::Declined:
      return declined_by_ == DeclinedBy::Local ? "pairing declined locally" : "pairing declined by the other device";
    case Kind::ConfirmationTimeout: return "timed out waiting for confirmation";
    case Kind::PeerSaveFailed: return "the other device could not save the pairing: " + text_;
    case Kind::SessionFailure: return "session: " + session_.display();
    case Kind::SaveFailed: return "could not save the pairing: " + text_;
    case Kind::NoFreeCode: return "no free pairing code";
  }
  return "pairing failed";
}

}  // namespace vhb::pairing
