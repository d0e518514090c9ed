// policy, team_enroll, team_apply and team_leave read and change this
// computer's team membership and the policy in force; audit_recent,
// audit_verify and set_audit read, check and switch the audit log.
#include <algorithm>

#include "agent/method_table.hpp"
#include "node/team_presence.hpp"

namespace vhb::agent {

namespace {

// Used when the request gives no limit; the cap below holds for a limit that is given.
constexpr std::uint64_t kDefaultAuditEntries = 100;
constexpr std::uint64_t kMaxAuditEntries = 10'000;

// The reading yields a plain status and no error, so it is wrapped in a reply straight away.
rt::Task<TextResult<policy::PolicyStatus>> policy_status(std::shared_ptr<Agent> agent, req::Policy) {
  auto reading = node::policy_status(agent->node);
  co_return reply(co_await std::move(reading));
}

// Hands the organization and the key to the node and answers with the enrollment it returns; a
// refusal carries the node's error text.
rt::Task<TextResult<policy::Enrollment>> team_enroll(std::shared_ptr<Agent> agent, req::TeamEnroll params) {
  auto enrolling = node::enroll_team(agent->node, std::move(params.organization), std::move(params.admin_key));
  auto enrolled = co_await std::move(enrolling);
  if (!enrolled) co_return refuse<policy::Enrollment>(enrolled.error().display());
  co_return reply(std::move(*enrolled));
}

// The reply is the policy the node returns after applying the signed text, so the caller sees its
// content without decoding what it sent.
rt::Task<TextResult<policy::Policy>> team_apply(std::shared_ptr<Agent> agent, req::TeamApply params) {
  auto applying = node::apply_team_policy(agent->node, std::move(params.signed_policy));
  auto applied = co_await std::move(applying);
  if (!applied) co_return refuse<policy::Policy>(applied.error().display());
  co_return reply(std::move(*applied));
}

rt::Task<TextResult<nlohmann::json>> team_leave(std::shared_ptr<Agent> agent, req::TeamLeave) {
  auto leaving = node::leave_team(agent->node);
  auto left = co_await std::move(leaving);
  if (!left) co_return refuse<nlohmann::json>(left.error().display());
  // Leaving yields no value of its own, so true stands for success.
  co_return json_reply(true);
}

rt::Task<TextResult<std::vector<audit::AuditEntry>>> audit_recent(std::shared_ptr<Agent> agent,
                                                                  req::AuditRecent params) {
  // No limit gives 100 entries, 500 gives 500, and 50,000 is cut to 10,000, which bounds the size
  // of the reply.
  const auto count = std::min(params.limit.value_or(kDefaultAuditEntries), kMaxAuditEntries);
  auto reading = rt::run_blocking(agent->node->workers,
                                  [log = agent->node->audit, count] { return log->recent_audit_entries(count); });
  auto read = co_await std::move(reading);
  // If the pool did not run the job, the reply is an empty list, which looks the same as a log
  // without entries.
  co_return reply(read ? std::move(*read) : std::vector<audit::AuditEntry>());
}

// Checks the log on the pool. Unlike audit_recent it refuses when the job did not run, because a
// made-up verification result would say something about a log that nobody read.
rt::Task<TextResult<audit::AuditVerification>> audit_verify(std::shared_ptr<Agent> agent, req::AuditVerify) {
  auto verifying =
      rt::run_blocking(agent->node->workers, [log = agent->node->audit] { return log->verify_audit_log(); });
  auto verified = co_await std::move(verifying);
  if (!verified) co_return refuse<audit::AuditVerification>("the audit log could not be read: the node is stopping");
  co_return reply(std::move(*verified));
}

rt::Task<TextResult<nlohmann::json>> set_audit(std::shared_ptr<Agent> agent, req::SetAudit params) {
  auto switching = node::set_audit(agent->node, params.enabled);
  auto switched = co_await std::move(switching);
  if (!switched) co_return refuse<nlohmann::json>(switched.error().display());
  // Echoes the requested setting, and is reached only after the node has accepted the switch.
  co_return json_reply(params.enabled);
}

}  // namespace

void add_team_methods(MethodTable& table) {
  table.set<req::Policy>(policy_status);
  table.set<req::TeamEnroll>(team_enroll);
  table.set<req::TeamApply>(team_apply);
  table.set<req::TeamLeave>(team_leave);
  table.set<req::AuditRecent>(audit_recent);
  table.set<req::AuditVerify>(audit_verify);
  table.set<req::SetAudit>(set_audit);
}

}  // namespace vhb::agent
