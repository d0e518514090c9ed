#pragma once
// NodeError: the one error of the node. It wraps the error of whichever
// subsystem failed behind a short prefix naming that subsystem, so that the
// one line reaching the user says where the failure came from.
#include <boost/system/result.hpp>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "connection/connection_error.hpp"
#include "drop/drop_error.hpp"
#include "error/shape.hpp"
#include "identity/identity_error.hpp"
#include "pairing/pairing_error.hpp"
#include "print/print_error.hpp"
#include "session/extended_error.hpp"
#include "session/session_error.hpp"
#include "transfer/transfer_error.hpp"
#include "transport/transport_error.hpp"
#include "trust/trust_error.hpp"

namespace vhb::node {

class NodeError : public error::Shape<NodeError> {
 public:
  enum class Kind : std::uint8_t {
    Identity,
    Trust,
    Transport,
    Connection,
    Session,
    Pairing,
    Transfer,
    MyDrop,
    Print,
    Feature,
    UnknownDevice,
    Io,
  };
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::Io, "io: {}"},  // the system's text, or a refusal's own
      {Kind::Identity, "identity: {}"},
      {Kind::Trust, "trust: {}"},
      {Kind::Transport, "transport: {}"},
      {Kind::Connection, "connection: {}"},
      {Kind::Session, "session: {}"},
      {Kind::Pairing, "pairing: {}"},
      {Kind::Transfer, "transfer: {}"},
      {Kind::MyDrop, "ra ruda: {}"},
      {Kind::Print, "print: {}"},
      {Kind::Feature, "{}"},  // the feature's error says for itself what failed
      {Kind::UnknownDevice, "unknown device: {}"},
  };

  // Each wrapped error goes into its variant unchanged.
  static NodeError identity(identity::IdentityError error);
  static NodeError trust(trust::TrustError error);
  static NodeError transport(transport::TransportError error);
  static NodeError connection(connection::ConnectionError error);
  static NodeError session(session::SessionError error);
  static NodeError pairing(pairing::PairingError error);
  static NodeError transfer(transfer::TransferError error);
  static NodeError my_drop(drop::DropError error);
  static NodeError print(print::PrintError error);
  static NodeError feature(session::ExtendedError error);
  static NodeError unknown_device(std::string text);
  static NodeError io(std::error_code error);
  static NodeError io_message(std::string text);  // a refusal that is no system error

  // A refusal of the node's own: shown as the message alone.
  static NodeError feature_message(std::string message);

  // The wrapped error when it is of type E, else null.
  template <class E>
  const E* inner() const {
    return std::get_if<E>(&inner_);
  }
  // The text of UnknownDevice.
  const std::string& text() const { return text_; }
  const std::error_code& io_error() const { return io_; }

  bool operator==(const NodeError&) const = default;

 private:
  using Inner = std::variant<std::monostate, identity::IdentityError, trust::TrustError, transport::TransportError,
                             connection::ConnectionError, session::SessionError, pairing::PairingError,
                             transfer::TransferError, drop::DropError, print::PrintError, session::ExtendedError>;

  // The error of kind K around `error`, which its variant keeps whole.
  template <Kind K, class E>
  static NodeError wrapping(E error) {
    return keeping<K>(&NodeError::inner_, std::move(error));
  }

  Inner inner_;
  std::string text_;
  std::error_code io_;
};

template <class T>
using NodeResult = boost::system::result<T, NodeError>;

}  // namespace vhb::node
