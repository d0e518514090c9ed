#pragma once
// The error of the device feature services and of their client operations.
#include <boost/system/result.hpp>
#include <cstdint>
#include <string>
#include <system_error>

#include "error/shape.hpp"
#include "session/session_error.hpp"

namespace vhb::session {

class ExtendedError : public error::Shape<ExtendedError> {
 public:
  enum class Kind : std::uint8_t { Failed, Declined, NotAvailable, Session, Io };
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::Failed, "{}"},  // the message itself
      {Kind::Declined, "declined on the other device"},
      {Kind::NotAvailable, "not available on that device: {}"},
      {Kind::Session, "{}"},  // the session error's own text
      {Kind::Io, "io: {}"},   // the system's text, or a refusal's own
  };

  static ExtendedError failed(std::string message);
  static ExtendedError declined();
  static ExtendedError not_available(std::string message);
  static ExtendedError session(session::SessionError error);
  static ExtendedError io(std::error_code error);
  // For refusals that are no system error.
  static ExtendedError io_message(std::string text);

  // The other device's error reply as the user should see it: not_supported is
  // NotAvailable with its message, rejected is Declined, bad_request is Failed
  // with its message; any other code and every other session error stay Session.
  static ExtendedError from_session_error(session::SessionError error);

  // The message of Failed and NotAvailable.
  const std::string& message() const { return message_; }
  const session::SessionError& session_error() const { return session_; }
  const std::error_code& io_error() const { return io_; }

  bool operator==(const ExtendedError&) const = default;

 private:
  std::string message_;
  session::SessionError session_;
  std::error_code io_;
};

template <class T>
using ExtendedResult = boost::system::result<T, ExtendedError>;

}  // namespace vhb::session
