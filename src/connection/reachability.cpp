/*
 * Keeps two maps by device: failures with their time, which advise() turns into an instant answer,
 * a single pass or no restriction, and refusals, which stay until session_up() clears them.
 * run_failed() sorts a run's error into one, both or neither. The time comes in as `now`, so no
 * clock is read here and callers must take their instants from the same one.
 */
#include "connection/reachability.hpp"

#include "session/session_handshake.hpp"

namespace vhb::connection {

using identity::DeviceId;

Reachability::Advice Reachability::advise(const DeviceId& device, std::optional<rt::Instant> sighting,
                                          rt::Instant now) {
  const auto it = unreachable_.find(device);
  if (it == unreachable_.end()) return {};
  // Seen on the network since: worth all the passes again.
  if (sighting && *sighting > it->second.at) {
    // A sighting from the very instant of the failure does not get here; it has to be later.
    unreachable_.erase(it);
    return {};
  }
  Advice advice;
  // At 29 s the stored error is repeated; at exactly 30 s, or after a goodbye, which stores no
  // error, the run gets one pass.
  if (it->second.error && now - it->second.at < kUnreachableRecall) {
    advice.answer_now = it->second.error;
  } else {
    advice.one_pass = true;
  }
  return advice;
}

void Reachability::run_failed(const DeviceId& device, const ConnectionError& error, rt::Instant now) {
  switch (error.kind()) {
    case ConnectionError::Kind::Unreachable: unreachable_.insert_or_assign(device, Unreachable{error, now}); return;
    case ConnectionError::Kind::Session:
    case ConnectionError::Kind::WrongDevice:
      // Something answered at one of its addresses.
      unreachable_.erase(device);
      if (is_refused_as_untrusted(error)) refused_us(device, now);
      return;
    default: return;  // cancelled, cut short, no address: says nothing new about the device
  }
}

void Reachability::said_goodbye(const DeviceId& device, rt::Instant now) {
  unreachable_.insert_or_assign(device, Unreachable{std::nullopt, now});
}

void Reachability::refused_us(const DeviceId& device, rt::Instant now) { removed_us_.insert_or_assign(device, now); }

void Reachability::session_up(const DeviceId& device) {
  unreachable_.erase(device);
  removed_us_.erase(device);
}

bool is_refused_as_untrusted(const ConnectionError& error) {
  const auto* session = error.session_error();
  return session && session->kind() == session::SessionError::Kind::PeerError &&
         session->error_code() == protocol::ErrorCode::Unauthorized && session->text() == session::kNotTrustedMessage;
}

}  // namespace vhb::connection
