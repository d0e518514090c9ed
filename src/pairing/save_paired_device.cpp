#include "pairing/save_paired_device.hpp"

namespace vhb::pairing {

SavePairedDevice save_paired_device_to(trust::TrustStore store) {
  return [store](const PairingOutcome& outcome) mutable -> std::optional<std::string> {
    auto stored = store.insert(outcome.peer, outcome.endpoints);
    if (!stored) return stored.error().display();
    return std::nullopt;
  };
}

}  // namespace vhb::pairing
