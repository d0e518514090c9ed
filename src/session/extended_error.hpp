#pragma once
// The error of the device feature services and of their client operations.
#include <fmt/format.h>

#include <boost/system/result.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "session/session_error.hpp"

namespace vhb::session {

class ExtendedError {
 public:
  enum class Kind : std::uint8_t { Failed, Declined, NotAvailable, Session, Io };

  ExtendedError() = default;

  // The message itself.
  static ExtendedError failed(std::string message);
  // "declined on the other device"
  static ExtendedError declined();
  // "not available on that device: " and the message.
  static ExtendedError not_available(std::string message);
  // The session error's own text.
  static ExtendedError session(session::SessionError error);
  // "io: " and the system's text.
  static ExtendedError io(std::error_code error);
  // "io: " and a text of our own, for refusals that are no system error.
  static ExtendedError io_message(std::string text);

  // The other device's error reply as the user should see it: not_supported is
  // NotAvailable with its message, rejected is Declined, bad_request is Failed
  // with its message; any other code and every other session error stay Session.
  static ExtendedError from_session_error(session::SessionError error);

  Kind kind() const { return kind_; }
  // The message of Failed and NotAvailable.
  const std::string& message() const { return message_; }
  const session::SessionError& session_error() const { return session_; }
  const std::error_code& io_error() const { return io_; }
  std::string display() const;

  bool operator==(const ExtendedError&) const = default;

 private:
  Kind kind_ = Kind::Failed;
  std::string message_;
  session::SessionError session_;
  std::error_code io_;
};

template <class T>
using ExtendedResult = boost::system::result<T, ExtendedError>;

}  // namespace vhb::session

template <>
struct fmt::formatter<vhb::session::ExtendedError> : fmt::formatter<std::string_view> {
  auto format(const vhb::session::ExtendedError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
