/*
 * Turns each of the two state enums into a fixed lower-case word through its own switch, with no
 * state shared between them. The returned views point at string literals, so they stay valid for
 * the whole run.
 */
#include "transport_webrtc/web_rtc_stack.hpp"

namespace vhb::transport_webrtc {

std::string_view state_name(IceConnectionState s) {
  switch (s) {
    case IceConnectionState::Unspecified: return "unspecified";
    case IceConnectionState::New: return "new";
    case IceConnectionState::Checking: return "checking";
    case IceConnectionState::Connected: return "connected";
    case IceConnectionState::Completed: return "completed";
    case IceConnectionState::Disconnected: return "disconnected";
    case IceConnectionState::Failed: return "failed";
    case IceConnectionState::Closed: return "closed";
  }
  // Reached by a value outside the enumerators, such as one cast from an integer. The switch has
  // no default label, so a compiler can still warn about a missing state.
  return "unspecified";
}

std::string_view state_name(PeerConnectionState s) {
  switch (s) {
    case PeerConnectionState::Unspecified: return "unspecified";
    case PeerConnectionState::New: return "new";
    case PeerConnectionState::Connecting: return "connecting";
    case PeerConnectionState::Connected: return "connected";
    case PeerConnectionState::Disconnected: return "disconnected";
    case PeerConnectionState::Failed: return "failed";
    case PeerConnectionState::Closed: return "closed";
  }
  return "unspecified";
}

}  // namespace vhb::transport_webrtc
