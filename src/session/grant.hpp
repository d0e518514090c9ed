#pragma once
// What the peer of a session may use on this device, per capability, as the
// trust check answered at the handshake and as later trust changes replace it.
#include <cstdint>
#include <map>

#include "protocol/capability.hpp"

namespace vhb::session {

// Numbered as the trust store numbers its grants: allow 0, ask 1, deny 2.
enum class Grant : std::uint8_t { Allow = 0, Ask = 1, Deny = 2 };

using Grants = std::map<protocol::Capability, Grant>;

}  // namespace vhb::session
