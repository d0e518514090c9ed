#include "node/node_error.hpp"

#include <type_traits>
#include <utility>

namespace vhb::node {

namespace {

std::string_view prefix(NodeError::Kind kind) {
  using K = NodeError::Kind;
  switch (kind) {
    case K::Identity: return "identity: ";
    case K::Trust: return "trust: ";
    case K::Transport: return "transport: ";
    case K::Connection: return "connection: ";
    case K::Session: return "session: ";
    case K::Pairing: return "pairing: ";
    case K::Transfer: return "transfer: ";
    case K::MyDrop: return "ra ruda: ";
    case K::Print: return "print: ";
    case K::UnknownDevice: return "unknown device: ";
    case K::Io: return "io: ";
    case K::Feature: break;
  }
  return "";
}

}  // namespace

NodeError NodeError::identity(identity::IdentityError error) { return {Kind::Identity, std::move(error)}; }
NodeError NodeError::trust(trust::TrustError error) { return {Kind::Trust, std::move(error)}; }
NodeError NodeError::transport(transport::TransportError error) { return {Kind::Transport, std::move(error)}; }
NodeError NodeError::connection(connection::ConnectionError error) { return {Kind::Connection, std::move(error)}; }
NodeError NodeError::session(session::SessionError error) { return {Kind::Session, std::move(error)}; }
NodeError NodeError::pairing(pairing::PairingError error) { return {Kind::Pairing, std::move(error)}; }
NodeError NodeError::transfer(transfer::TransferError error) { return {Kind::Transfer, std::move(error)}; }
NodeError NodeError::my_drop(drop::DropError error) { return {Kind::MyDrop, std::move(error)}; }
NodeError NodeError::print(print::PrintError error) { return {Kind::Print, std::move(error)}; }
NodeError NodeError::feature(session::ExtendedError error) { return {Kind::Feature, std::move(error)}; }

NodeError NodeError::unknown_device(std::string text) {
  NodeError e(Kind::UnknownDevice, std::monostate{});
  e.text_ = std::move(text);
  return e;
}

NodeError NodeError::io(std::error_code error) {
  NodeError e(Kind::Io, std::monostate{});
  e.io_ = error;
  return e;
}

NodeError NodeError::io_message(std::string text) {
  NodeError e(Kind::Io, std::monostate{});
  e.text_ = std::move(text);
  return e;
}

NodeError NodeError::feature_message(std::string message) {
  return feature(session::ExtendedError::failed(std::move(message)));
}

std::string NodeError::display() const {
  if (kind_ == Kind::UnknownDevice) return "unknown device: " + text_;
  if (kind_ == Kind::Io) return "io: " + (text_.empty() ? io_.message() : text_);
  const std::string inner = std::visit(
      []<class E>(const E& e) -> std::string {
        if constexpr (std::is_same_v<E, std::monostate>) {
          return {};
        } else {
          return e.display();
        }
      },
      inner_);
  return std::string(prefix(kind_)) + inner;
}

}  // namespace vhb::node
