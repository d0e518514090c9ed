#pragma once
// NodeError: the one error of the node. It wraps the error of whichever
// subsystem failed behind a short prefix naming that subsystem, so that the
// one line reaching the user says where the failure came from.
#include <fmt/format.h>

#include <boost/system/result.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "connection/connection_error.hpp"
#include "drop/drop_error.hpp"
#include "session/extended_error.hpp"
#include "identity/identity_error.hpp"
#include "pairing/pairing_error.hpp"
#include "print/print_error.hpp"
#include "session/session_error.hpp"
#include "transfer/transfer_error.hpp"
#include "transport/transport_error.hpp"
#include "trust/trust_error.hpp"

namespace vhb::node {

class NodeError {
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

  NodeError() = default;

  // Each wrapped error goes into its variant unchanged.
  static NodeError identity(identity::IdentityError error);        // "identity: " ...
  static NodeError trust(trust::TrustError error);                 // "trust: " ...
  static NodeError transport(transport::TransportError error);     // "transport: " ...
  static NodeError connection(connection::ConnectionError error);  // "connection: " ...
  static NodeError session(session::SessionError error);           // "session: " ...
  static NodeError pairing(pairing::PairingError error);           // "pairing: " ...
  static NodeError transfer(transfer::TransferError error);        // "transfer: " ...
  static NodeError my_drop(drop::DropError error);                 // "ra ruda: " ...
  static NodeError print(print::PrintError error);                 // "print: " ...
  static NodeError feature(session::ExtendedError error);          // the inner text alone
  static NodeError unknown_device(std::string text);               // "unknown device: " and the text
  static NodeError io(std::error_code error);                      // "io: " and the system's text
  static NodeError io_message(std::string text);                   // "io: " and a refusal's own text

  // A refusal of the node's own: shown as the message alone.
  static NodeError feature_message(std::string message);

  Kind kind() const { return kind_; }
  // The wrapped error when it is of type E, else null.
  template <class E>
  const E* inner() const {
    return std::get_if<E>(&inner_);
  }
  // The text of UnknownDevice.
  const std::string& text() const { return text_; }
  const std::error_code& io_error() const { return io_; }
  std::string display() const;

  bool operator==(const NodeError&) const = default;

 private:
  using Inner = std::variant<std::monostate, identity::IdentityError, trust::TrustError, transport::TransportError,
                             connection::ConnectionError, session::SessionError, pairing::PairingError,
                             transfer::TransferError, drop::DropError, print::PrintError, session::ExtendedError>;

  NodeError(Kind kind, Inner inner) : kind_(kind), inner_(std::move(inner)) {}

  Kind kind_ = Kind::Io;
  Inner inner_;
  std::string text_;
  std::error_code io_;
};

template <class T>
using NodeResult = boost::system::result<T, NodeError>;

}  // namespace vhb::node

template <>
struct fmt::formatter<vhb::node::NodeError> : fmt::formatter<std::string_view> {
  auto format(const vhb::node::NodeError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
