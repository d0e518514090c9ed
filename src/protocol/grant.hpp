#pragma once
// What a device may use on this one, per capability: the trust store keeps
// it per paired device, and a session holds the copy its handshake got and
// later trust changes replace.
#include <cstdint>
#include <map>

#include "codec/codec.hpp"
#include "protocol/capability.hpp"

namespace vhb::protocol {

enum class Grant : std::uint8_t { Allow, Ask, Deny };

constexpr auto codec_enum(codec::tag<Grant>) {
  return codec::enumeration<Grant>("Grant", codec::variant(Grant::Allow, "allow", "Allow"),
                                   codec::variant(Grant::Ask, "ask", "Ask"),
                                   codec::variant(Grant::Deny, "deny", "Deny"));
}

// One device's grants, in capability order; only the capabilities that were set.
using Grants = std::map<Capability, Grant>;

}  // namespace vhb::protocol
