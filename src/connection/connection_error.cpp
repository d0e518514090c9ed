/*
 * Builds each kind of connection error by filling its text from kTexts and, where an accessor
 * needs it, storing the device or session error beside the text.
 */
#include "connection/connection_error.hpp"

namespace vhb::connection {

using identity::DeviceId;

ConnectionError ConnectionError::session(const session::SessionError& error) {
  return make<Kind::Session>(error).with(&ConnectionError::session_, error);
}
ConnectionError ConnectionError::not_trusted(const DeviceId& device) { return about<Kind::NotTrusted>(device); }
ConnectionError ConnectionError::blocked(const DeviceId& device) { return about<Kind::Blocked>(device); }
ConnectionError ConnectionError::no_address(const DeviceId& device) { return about<Kind::NoAddress>(device); }

// The text names the reached device first, the reverse of the parameters: expected A and got B
// reads "reached B instead of A", while device() gives A and reached() gives B.
ConnectionError ConnectionError::wrong_device(const DeviceId& expected, const DeviceId& got) {
  return make<Kind::WrongDevice>(got, expected)
      .with(&ConnectionError::device_, expected)
      .with(&ConnectionError::reached_, got);
}

ConnectionError ConnectionError::unreachable(const DeviceId& device,
                                             std::span<const transport::TransportRegistry::AttemptFailure> tried) {
  std::string list;
  for (const auto& attempt : tried) {
    // The separator goes before every entry but the first, giving "endpoint: error; endpoint:
    // error".
    if (!list.empty()) list += "; ";
    list += transport::to_string(attempt.endpoint) + ": " + attempt.error.display();
  }
  if (list.empty()) list = "nothing";
  return make<Kind::Unreachable>(device, list).with(&ConnectionError::device_, device);
}

// Sets none of this class's own members, so device() stays default and session_error() is null.
ConnectionError ConnectionError::transport(const transport::TransportError& error) {
  return make<Kind::Transport>(error);
}

}  // namespace vhb::connection
