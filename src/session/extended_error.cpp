#include "session/extended_error.hpp"

#include <utility>

namespace vhb::session {

ExtendedError ExtendedError::failed(std::string message) {
  ExtendedError e;
  e.kind_ = Kind::Failed;
  e.message_ = std::move(message);
  return e;
}

ExtendedError ExtendedError::declined() {
  ExtendedError e;
  e.kind_ = Kind::Declined;
  return e;
}

ExtendedError ExtendedError::not_available(std::string message) {
  ExtendedError e;
  e.kind_ = Kind::NotAvailable;
  e.message_ = std::move(message);
  return e;
}

ExtendedError ExtendedError::session(session::SessionError error) {
  ExtendedError e;
  e.kind_ = Kind::Session;
  e.session_ = std::move(error);
  return e;
}

ExtendedError ExtendedError::io(std::error_code error) {
  ExtendedError e;
  e.kind_ = Kind::Io;
  e.io_ = error;
  return e;
}

ExtendedError ExtendedError::io_message(std::string text) {
  ExtendedError e;
  e.kind_ = Kind::Io;
  e.message_ = std::move(text);
  return e;
}

ExtendedError ExtendedError::from_session_error(session::SessionError error) {
  if (error.kind() == session::SessionError::Kind::PeerError) {
    switch (error.error_code()) {
      case protocol::ErrorCode::NotSupported: return not_available(error.text());
      case protocol::ErrorCode::Rejected: return declined();
      case protocol::ErrorCode::BadRequest: return failed(error.text());
      default: break;
    }
  }
  return session(std::move(error));
}

std::string ExtendedError::display() const {
  switch (kind_) {
    case Kind::Failed: return message_;
    case Kind::Declined: return "declined on the other device";
    case Kind::NotAvailable: return "not available on that device: " + message_;
    case Kind::Session: return session_.display();
    case Kind::Io: return "io: " + (io_ ? io_.message() : message_);
  }
  return message_;
}

}  // namespace vhb::session
