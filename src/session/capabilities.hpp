#pragma once
// The capabilities a device offers in its hello, and the set two devices agree on.
#include <cstdint>
#include <map>

#include "protocol/capability.hpp"
#include "protocol/hello.hpp"

namespace vhb::session {

// The versions of one capability's stream protocol that a device speaks.
using CapabilityRange = protocol::VersionRange;
using CapabilityRanges = protocol::CapabilityMap;
// Capability -> agreed version, walked in capability order.
using NegotiatedCapabilities = std::map<protocol::Capability, std::uint16_t>;

// Every capability of the system: clipboard and notification 1..2, the rest 1..1.
CapabilityRanges local_capabilities();

// For each capability both offer, the highest version both speak, when their
// ranges overlap. Symmetric: both sides compute the same set.
NegotiatedCapabilities negotiate_capabilities(const CapabilityRanges& local, const CapabilityRanges& remote);

}  // namespace vhb::session
