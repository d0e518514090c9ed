#pragma once
// What the node does around the presence-lock store (and, beside it, the
// team stores): the checks before a setting is stored, and the node state
// a change moves on.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "identity/device_id.hpp"
#include "node/node_error.hpp"
#include "rt/task.hpp"

namespace vhb::node {

class Node;

inline constexpr std::uint64_t kDefaultPresenceGraceSecs = 60;
inline constexpr std::uint64_t kMinPresenceGraceSecs = 10;
inline constexpr std::uint64_t kMaxPresenceGraceSecs = 3600;
inline constexpr std::string_view kGraceRangeText = "grace must be 10\u2013" "3600 seconds";
inline constexpr std::string_view kCannotLockOwnScreenText = "this device cannot lock its screen";

struct PresenceLockSetting {
  identity::DeviceId device;
  std::uint64_t grace_secs = kDefaultPresenceGraceSecs;
};

// Stores the setting (none clears it) once the device is trusted, the grace
// lies in 10..3600 s and this computer can lock its screen; none needs no
// check. A stored change disarms a grace wait already running, so clearing
// the lock or choosing another device never locks for the old setting.
rt::Task<NodeResult<void>> set_presence_lock(std::shared_ptr<Node> node, std::optional<PresenceLockSetting> setting);

}  // namespace vhb::node
