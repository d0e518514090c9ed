#pragma once
// This computer's team-policy state as the local API reports it: the policy
// in force, what went wrong while loading it, the enrolment and the audit switch.
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "policy/policy.hpp"

namespace vhb::policy {

struct PolicyStatus {
  Policy policy{};
  std::vector<std::string> errors{};  // problems met while loading the policy
  std::optional<Enrollment> team{};   // none when not enrolled
  bool audit_enabled = false;
  bool operator==(const PolicyStatus&) const = default;
};

constexpr auto codec_record(codec::tag<PolicyStatus>) {
  return codec::record<PolicyStatus>(
      "PolicyStatus", codec::field("policy", &PolicyStatus::policy), codec::field("errors", &PolicyStatus::errors),
      codec::field("team", &PolicyStatus::team), codec::field("audit_enabled", &PolicyStatus::audit_enabled));
}

}  // namespace vhb::policy
