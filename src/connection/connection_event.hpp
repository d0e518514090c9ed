#pragma once
// What the connection manager publishes: state changes, and sessions coming
// up and going down.
#include <string>
#include <variant>

#include "connection/connection_state.hpp"
#include "identity/device_id.hpp"
#include "session/session.hpp"

namespace vhb::connection {

// Room of the event channel; a receiver further behind is told it lagged.
inline constexpr std::size_t kConnectionEventCapacity = 256;

struct ConnectionEvent {
  // After every applied transition.
  struct StateChanged {
    identity::DeviceId device;
    ConnectionState state = ConnectionState::Disconnected;
  };
  // A session that has just become its device's session, or one that is
  // being superseded (it still serves its streams until it is retired).
  // Holds the session weakly: an event a receiver has not read yet must not
  // keep an ended session alive.
  struct SessionUp {
    identity::DeviceId device;
    session::SessionId session_id{};
    transport::TransportKind transport = transport::TransportKind::Tcp;
    session::WeakSession session;
    static SessionUp of(const session::Session& s) {
      return {s.peer().device_id, s.session_id(), s.transport_kind(), session::WeakSession(s)};
    }
  };
  // The device's current session has ended.
  struct SessionDown {
    identity::DeviceId device;
    std::string reason;
  };
  std::variant<StateChanged, SessionUp, SessionDown> value;
};

}  // namespace vhb::connection
