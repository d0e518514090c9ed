/*
 * Lists the versions this device speaks and narrows them against a peer's list to one version for
 * each capability kept.
 */
#include "session/capabilities.hpp"

#include <algorithm>

namespace vhb::session {

CapabilityRanges local_capabilities() {
  using protocol::Capability;
  CapabilityRanges table;
  for (const Capability c : protocol::all_capabilities()) {
    const bool two_versions = c == Capability::Clipboard || c == Capability::Notification;
    table.emplace(c, CapabilityRange{1, static_cast<std::uint16_t>(two_versions ? 2 : 1)});
  }
  return table;
}

NegotiatedCapabilities negotiate_capabilities(const CapabilityRanges& local, const CapabilityRanges& remote) {
  NegotiatedCapabilities negotiated;
  for (const auto& [capability, mine] : local) {
    const auto theirs = remote.find(capability);
    if (theirs == remote.end()) continue;
    // With 1..2 here and 1..1 there, agreed and floor are both 1 and version 1 is kept. With 1..1
    // against 2..2, agreed 1 is below floor 2, so the capability is left out.
    const std::uint16_t agreed = std::min(mine.max, theirs->second.max);
    const std::uint16_t floor = std::max(mine.min, theirs->second.min);
    if (agreed >= floor) negotiated.emplace(capability, agreed);
  }
  return negotiated;
}

}  // namespace vhb::session
