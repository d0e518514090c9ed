/*
 * Builds each kind of PairingError through a factory of its own. A factory whose text in kTexts
 * has a "{}" passes make the value to fill it, and the others pass nothing, so a new kind needs
 * its text and its factory to agree on that.
 */
#include "pairing/pairing_error.hpp"

namespace vhb::pairing {

PairingError PairingError::invalid_code(std::string_view text) { return make<Kind::InvalidCode>(text); }
PairingError PairingError::code_expired() { return make<Kind::CodeExpired>(); }
PairingError PairingError::unknown_code() { return make<Kind::UnknownCode>(); }
PairingError PairingError::host_key_mismatch() { return make<Kind::HostKeyMismatch>(); }
PairingError PairingError::secret_mismatch() { return make<Kind::SecretMismatch>(); }
PairingError PairingError::confirmation_timeout() { return make<Kind::ConfirmationTimeout>(); }
PairingError PairingError::peer_save_failed(std::string_view reason) { return make<Kind::PeerSaveFailed>(reason); }
PairingError PairingError::session(const session::SessionError& error) { return make<Kind::SessionFailure>(error); }
PairingError PairingError::save_failed(std::string_view text) { return make<Kind::SaveFailed>(text); }
PairingError PairingError::no_free_code() { return make<Kind::NoFreeCode>(); }
PairingError PairingError::own_offer() { return make<Kind::OwnOffer>(); }

PairingError PairingError::declined(DeclinedBy who) {
  // The word completes "pairing declined {}", so Local reads "pairing declined locally"; the other
  // value takes the second wording.
  return make<Kind::Declined>(who == DeclinedBy::Local ? "locally" : "by the other device");
}

}  // namespace vhb::pairing
