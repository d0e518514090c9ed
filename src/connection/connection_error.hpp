#pragma once
// ConnectionError: why connecting to a device gave no session.
#include <fmt/format.h>

#include <boost/system/result.hpp>
#include <cstdint>
#include <string>

#include "identity/device_id.hpp"
#include "session/session_error.hpp"
#include "transport/transport_error.hpp"

namespace vhb::connection {

class ConnectionError {
 public:
  enum class Kind : std::uint8_t { Session, NotTrusted, Blocked, NoAddress, WrongDevice, Transport };

  ConnectionError() = default;

  // "session: " and the session error's text.
  static ConnectionError session(session::SessionError error);
  // "device <id> is not trusted — pair it first"
  static ConnectionError not_trusted(const identity::DeviceId& device);
  // "device <id> is blocked"
  static ConnectionError blocked(const identity::DeviceId& device);
  // "no known address for <id>"
  static ConnectionError no_address(const identity::DeviceId& device);
  // "reached <got> instead of <expected>"
  static ConnectionError wrong_device(const identity::DeviceId& expected, const identity::DeviceId& got);
  // "transport: " and the transport error's text.
  static ConnectionError transport(transport::TransportError error);

  Kind kind() const { return kind_; }
  std::string display() const;

  // The device of NotTrusted, Blocked and NoAddress; the expected one of WrongDevice.
  const identity::DeviceId& device() const { return device_; }
  // The device WrongDevice reached.
  const identity::DeviceId& reached() const { return reached_; }
  const session::SessionError& session_error() const { return session_; }
  const transport::TransportError& transport_error() const { return transport_; }

  bool operator==(const ConnectionError& other) const { return kind_ == other.kind_ && display() == other.display(); }

 private:
  Kind kind_ = Kind::Transport;
  identity::DeviceId device_;
  identity::DeviceId reached_;
  session::SessionError session_;
  transport::TransportError transport_;
};

template <class T>
using ConnectionResult = boost::system::result<T, ConnectionError>;

}  // namespace vhb::connection

template <>
struct fmt::formatter<vhb::connection::ConnectionError> : fmt::formatter<std::string_view> {
  auto format(const vhb::connection::ConnectionError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
