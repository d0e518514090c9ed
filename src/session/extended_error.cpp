/*
 * Builds each kind of error from the value it carries, and sorts a session error into one of these
 * kinds by the code the peer replied with.
 */
#include "session/extended_error.hpp"

#include <utility>

namespace vhb::session {

ExtendedError ExtendedError::failed(std::string message) {
  return keeping<Kind::Failed>(&ExtendedError::message_, std::move(message));
}

ExtendedError ExtendedError::declined() { return make<Kind::Declined>(); }

ExtendedError ExtendedError::not_available(std::string message) {
  return keeping<Kind::NotAvailable>(&ExtendedError::message_, std::move(message));
}

ExtendedError ExtendedError::session(session::SessionError error) {
  return keeping<Kind::Session>(&ExtendedError::session_, std::move(error));
}

ExtendedError ExtendedError::io(std::error_code error) {
  return make<Kind::Io>(error.message()).with(&ExtendedError::io_, error);
}

// No error code is given here, so callers should tell this error by its kind and not by
// io_error().
ExtendedError ExtendedError::io_message(std::string text) {
  return keeping<Kind::Io>(&ExtendedError::message_, std::move(text));
}

// Only a PeerError has its code looked at. Declined drops the peer's text, and the error is moved
// only after the switch has finished reading it.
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

}  // namespace vhb::session
