#pragma once
// ConnectionError: why connecting to a device gave no session.
#include <boost/system/result.hpp>
#include <cstdint>
#include <string>

#include "error/shape.hpp"
#include "identity/device_id.hpp"
#include "session/session_error.hpp"
#include "transport/transport_error.hpp"

namespace vhb::connection {

class ConnectionError : public error::Shape<ConnectionError> {
 public:
  enum class Kind : std::uint8_t { Session, NotTrusted, Blocked, NoAddress, WrongDevice, Transport };
  // Devices by their text form; the dash is U+2014.
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::Transport, "transport: {}"},
      {Kind::Session, "session: {}"},
      {Kind::NotTrusted, "device {} is not trusted \u2014 pair it first"},
      {Kind::Blocked, "device {} is blocked"},
      {Kind::NoAddress, "no known address for {}"},
      {Kind::WrongDevice, "reached {} instead of {}"},  // the device reached, the one expected
  };

  static ConnectionError session(const session::SessionError& error);
  static ConnectionError not_trusted(const identity::DeviceId& device);
  static ConnectionError blocked(const identity::DeviceId& device);
  static ConnectionError no_address(const identity::DeviceId& device);
  static ConnectionError wrong_device(const identity::DeviceId& expected, const identity::DeviceId& got);
  static ConnectionError transport(const transport::TransportError& error);

  // The device of NotTrusted, Blocked and NoAddress; the expected one of WrongDevice.
  const identity::DeviceId& device() const { return device_; }
  // The device WrongDevice reached.
  const identity::DeviceId& reached() const { return reached_; }

 private:
  template <Kind K>
  static ConnectionError about(const identity::DeviceId& device) {
    return make<K>(device).with(&ConnectionError::device_, device);
  }

  identity::DeviceId device_;
  identity::DeviceId reached_;
};

template <class T>
using ConnectionResult = boost::system::result<T, ConnectionError>;

}  // namespace vhb::connection
