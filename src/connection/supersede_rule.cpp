/*
 * Compares the two ids alike on either device, so both ends of a clash reach the same choice
 * without exchanging a message.
 */
#include "connection/supersede_rule.hpp"

namespace vhb::connection {

SessionChoice choose_session(bool old_initiated_here, bool new_initiated_here, const identity::DeviceId& local,
                             const identity::DeviceId& peer) {
  if (old_initiated_here == new_initiated_here) return SessionChoice::KeepNew;
  // With id 3 here and 7 there this is true here and false there: both keep 3's session.
  const bool keep_initiated_here = local < peer;
  return new_initiated_here == keep_initiated_here ? SessionChoice::KeepNew : SessionChoice::KeepOld;
}

}  // namespace vhb::connection
