#pragma once
// The connection state of one device, as the user interface shows it and the
// node reports it, and the changes between states that are expected.
#include <cstdint>
#include <string_view>

#include "codec/codec.hpp"
#include "error/shape.hpp"

namespace vhb::connection {

enum class ConnectionState : std::uint8_t {
  Discovering = 0,
  Pairing = 1,
  Connecting = 2,
  Authenticating = 3,
  Connected = 4,
  Reconnecting = 5,
  Disconnected = 6,
  Blocked = 7,
};

// JSON (under the key "state") writes the upper-case texts; logs the names.
constexpr auto codec_enum(codec::tag<ConnectionState>) {
  using S = ConnectionState;
  return codec::enumeration<S>("ConnectionState", codec::variant(S::Discovering, "DISCOVERING", "Discovering"),
                               codec::variant(S::Pairing, "PAIRING", "Pairing"),
                               codec::variant(S::Connecting, "CONNECTING", "Connecting"),
                               codec::variant(S::Authenticating, "AUTHENTICATING", "Authenticating"),
                               codec::variant(S::Connected, "CONNECTED", "Connected"),
                               codec::variant(S::Reconnecting, "RECONNECTING", "Reconnecting"),
                               codec::variant(S::Disconnected, "DISCONNECTED", "Disconnected"),
                               codec::variant(S::Blocked, "BLOCKED", "Blocked"));
}

// "Connected", "Reconnecting", ...
constexpr std::string_view state_name(ConnectionState state) { return codec::diag_name(state); }

// Whether `current` to `next` is one of the expected changes. Any state may go
// to Disconnected or Blocked; other changes are still applied, only logged.
bool is_allowed_transition(ConnectionState current, ConnectionState next);

}  // namespace vhb::connection

template <>
struct fmt::formatter<vhb::connection::ConnectionState> : vhb::error::TextFormatter<vhb::connection::state_name> {};
