#pragma once
// ConnectionError: why connecting to a device gave no session.
#include <boost/system/result.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "error/shape.hpp"
#include "identity/device_id.hpp"
#include "session/session_error.hpp"
#include "transport/transport_registry.hpp"
#include "transport/transport_error.hpp"

namespace vhb::connection {

class ConnectionError : public error::Shape<ConnectionError> {
 public:
  enum class Kind : std::uint8_t { Session, NotTrusted, Blocked, NoAddress, WrongDevice, Transport, Unreachable };
  // Devices by their text form; the dash is U+2014.
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::Transport, "transport: {}"},
      {Kind::Session, "session: {}"},
      {Kind::NotTrusted, "device {} is not trusted \u2014 pair it first"},
      {Kind::Blocked, "device {} is blocked"},
      {Kind::NoAddress, "no known address for {}"},
      {Kind::WrongDevice, "reached {} instead of {}"},  // the device reached, the one expected
      // The device, then every endpoint tried with its error: the reason is
      // that nothing answered, not the error of whichever endpoint was last.
      {Kind::Unreachable, "device {} is not reachable; tried {}"},
  };

  static ConnectionError session(const session::SessionError& error);
  static ConnectionError not_trusted(const identity::DeviceId& device);
  static ConnectionError blocked(const identity::DeviceId& device);
  static ConnectionError no_address(const identity::DeviceId& device);
  static ConnectionError wrong_device(const identity::DeviceId& expected, const identity::DeviceId& got);
  static ConnectionError transport(const transport::TransportError& error);
  // No endpoint of the device opened a connection; `tried` is every failed
  // attempt of the pass (an empty list reads "nothing").
  static ConnectionError unreachable(const identity::DeviceId& device,
                                     std::span<const transport::TransportRegistry::AttemptFailure> tried);

  // The device of NotTrusted, Blocked, NoAddress and Unreachable; the expected one of WrongDevice.
  const identity::DeviceId& device() const { return device_; }
  // The device WrongDevice reached.
  const identity::DeviceId& reached() const { return reached_; }
  // The session error of Session, else null.
  const session::SessionError* session_error() const { return session_ ? &*session_ : nullptr; }

 private:
  template <Kind K>
  static ConnectionError about(const identity::DeviceId& device) {
    return make<K>(device).with(&ConnectionError::device_, device);
  }

  identity::DeviceId device_;
  identity::DeviceId reached_;
  std::optional<session::SessionError> session_;
};

template <class T>
using ConnectionResult = boost::system::result<T, ConnectionError>;

}  // namespace vhb::connection
