#pragma once
// What the node does around the presence-lock store (and, beside it, the
// team stores): the checks before a setting is stored, and the node state
// a change moves on.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "identity/device_id.hpp"
#include "node/node_error.hpp"
#include "policy/policy.hpp"
#include "policy/policy_status.hpp"
#include "rt/task.hpp"

namespace vhb::node {

class Node;

inline constexpr std::uint64_t kDefaultPresenceGraceSecs = 60;
inline constexpr std::uint64_t kMinPresenceGraceSecs = 10;
inline constexpr std::uint64_t kMaxPresenceGraceSecs = 3600;
inline constexpr std::string_view kGraceRangeText =
    "grace must be 10\u2013"
    "3600 seconds";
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

inline constexpr std::string_view kAuditRequiredText = "your organisation requires the audit log";

// The team operations run one at a time on the node's team lane: the stores
// take no locks, and an interleaved leave and apply could leave the files and
// the policy in force disagreeing.

// Enrols this computer; a repeated enrolment with the same key keeps the
// first one. Records "team_enrolled" on every success.
rt::Task<NodeResult<policy::Enrollment>> enroll_team(std::shared_ptr<Node> node, std::string organization,
                                                     std::string admin_key);

// Verifies and stores the signed policy, reloads the effective policy and
// puts it in force. A reload with problems puts the earlier policy file back
// (or removes the new one) and fails with the first problem's text.
rt::Task<NodeResult<policy::Policy>> apply_team_policy(std::shared_ptr<Node> node, policy::SignedPolicy signed_policy);

// Records "team_left", removes the team policy and then the enrolment, and
// puts the policy of what remains in force. A file that cannot be removed is
// an "io: " error (a missing one is not); the enrolment stays while the
// policy file does.
rt::Task<NodeResult<void>> leave_team(std::shared_ptr<Node> node);

rt::Task<policy::PolicyStatus> policy_status(std::shared_ptr<Node> node);

// Switching off under a policy that requires the log is refused; switching on
// writes the marker file first and changes nothing when that fails.
rt::Task<NodeResult<void>> set_audit(std::shared_ptr<Node> node, bool enabled);

}  // namespace vhb::node
