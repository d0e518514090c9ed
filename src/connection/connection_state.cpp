/*
 * Answers from a fixed table keyed on the current state and changes nothing itself.
 */
#include "connection/connection_state.hpp"

namespace vhb::connection {

bool is_allowed_transition(ConnectionState current, ConnectionState next) {
  using S = ConnectionState;
  // Tested before the table, so the rows below omit these two targets; Blocked to Disconnected
  // passes here, while Blocked to Connecting falls through to false.
  if (next == S::Disconnected || next == S::Blocked) return true;
  switch (current) {
    case S::Discovering: return next == S::Pairing || next == S::Connecting;
    case S::Pairing: return next == S::Connecting || next == S::Connected;
    case S::Connecting: return next == S::Authenticating || next == S::Reconnecting;
    case S::Authenticating: return next == S::Connected || next == S::Reconnecting;
    case S::Connected: return next == S::Reconnecting;
    case S::Reconnecting: return next == S::Connecting;
    case S::Disconnected:
      return next == S::Discovering || next == S::Pairing || next == S::Connecting || next == S::Authenticating;
    case S::Blocked: return false;
  }
  // Reached only by a value outside the enumeration.
  return false;
}

}  // namespace vhb::connection
