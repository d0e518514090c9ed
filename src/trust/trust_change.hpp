#pragma once
// What the trust store announces, to its hooks and on its broadcast.
#include <cstdint>
#include <functional>

#include "identity/device_id.hpp"

namespace vhb::trust {

enum class TrustChangeKind : std::uint8_t {
  Added,    // a device id new to the store
  Changed,  // a record changed (an unblock included)
  Removed,  // a device left the store
  Blocked,  // a device was blocked (again, too)
};

struct TrustChange {
  TrustChangeKind kind = TrustChangeKind::Changed;
  identity::DeviceId device_id;
  bool operator==(const TrustChange&) const = default;
};

// Called synchronously on the thread that made the change; must be callable from any thread.
using ChangeHook = std::function<void(const TrustChange&)>;

}  // namespace vhb::trust
