/*
 * Builds node errors from what a subsystem or the system reports. A factory fixes a Kind, which
 * selects the text in kTexts, and stores its argument in the matching member: inner_ for wrapped
 * errors, text_ for messages, io_ for system codes.
 */
#include "node/node_error.hpp"

#include <utility>

namespace vhb::node {

NodeError NodeError::identity(identity::IdentityError error) { return wrapping<Kind::Identity>(std::move(error)); }
NodeError NodeError::trust(trust::TrustError error) { return wrapping<Kind::Trust>(std::move(error)); }
NodeError NodeError::transport(transport::TransportError error) { return wrapping<Kind::Transport>(std::move(error)); }
NodeError NodeError::connection(connection::ConnectionError error) {
  return wrapping<Kind::Connection>(std::move(error));
}
NodeError NodeError::session(session::SessionError error) { return wrapping<Kind::Session>(std::move(error)); }
NodeError NodeError::pairing(pairing::PairingError error) { return wrapping<Kind::Pairing>(std::move(error)); }
NodeError NodeError::transfer(transfer::TransferError error) { return wrapping<Kind::Transfer>(std::move(error)); }
NodeError NodeError::my_drop(drop::DropError error) { return wrapping<Kind::MyDrop>(std::move(error)); }
NodeError NodeError::print(print::PrintError error) { return wrapping<Kind::Print>(std::move(error)); }
NodeError NodeError::feature(session::ExtendedError error) { return wrapping<Kind::Feature>(std::move(error)); }

NodeError NodeError::unknown_device(std::string text) {
  return keeping<Kind::UnknownDevice>(&NodeError::text_, std::move(text));
}

// The code is kept beside its message so that io_error() can return it.
NodeError NodeError::io(std::error_code error) { return make<Kind::Io>(error.message()).with(&NodeError::io_, error); }

// Shares Kind::Io with io() but sets no code, so the kind alone does not prove that io_error()
// holds one.
NodeError NodeError::io_message(std::string text) { return keeping<Kind::Io>(&NodeError::text_, std::move(text)); }

// Passing through feature() lets inner<session::ExtendedError>() find this refusal too.
NodeError NodeError::feature_message(std::string message) {
  return feature(session::ExtendedError::failed(std::move(message)));
}

}  // namespace vhb::node
