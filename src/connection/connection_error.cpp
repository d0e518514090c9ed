#include "connection/connection_error.hpp"

namespace vhb::connection {

ConnectionError ConnectionError::session(session::SessionError error) {
  ConnectionError e;
  e.kind_ = Kind::Session;
  e.session_ = std::move(error);
  return e;
}

ConnectionError ConnectionError::not_trusted(const identity::DeviceId& device) {
  ConnectionError e;
  e.kind_ = Kind::NotTrusted;
  e.device_ = device;
  return e;
}

ConnectionError ConnectionError::blocked(const identity::DeviceId& device) {
  ConnectionError e;
  e.kind_ = Kind::Blocked;
  e.device_ = device;
  return e;
}

ConnectionError ConnectionError::no_address(const identity::DeviceId& device) {
  ConnectionError e;
  e.kind_ = Kind::NoAddress;
  e.device_ = device;
  return e;
}

ConnectionError ConnectionError::wrong_device(const identity::DeviceId& expected, const identity::DeviceId& got) {
  ConnectionError e;
  e.kind_ = Kind::WrongDevice;
  e.device_ = expected;
  e.reached_ = got;
  return e;
}

ConnectionError ConnectionError::transport(transport::TransportError error) {
  ConnectionError e;
  e.kind_ = Kind::Transport;
  e.transport_ = std::move(error);
  return e;
}

std::string ConnectionError::display() const {
  switch (kind_) {
    case Kind::Session: return "session: " + session_.display();
    // The dash is U+2014.
    case Kind::NotTrusted: return fmt::format("device {} is not trusted \u2014 pair it first", device_);
    case Kind::Blocked: return fmt::format("device {} is blocked", device_);
    case Kind::NoAddress: return fmt::format("no known address for {}", device_);
    case Kind::WrongDevice: return fmt::format("reached {} instead of {}", reached_, device_);
    case Kind::Transport: return "transport: " + transport_.display();
  }
  return {};
}

}  // namespace vhb::connection
