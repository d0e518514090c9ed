/*
 * Stores the presence lock and the audit switch, and takes a team membership from enrolment
 * through a signed policy to leaving. Each operation hands its file work to a worker and awaits
 * it, so the calling coroutine does not block on the disk. Enrolling, applying and leaving share
 * the node's team lane because all three touch the files in team_dir; the other operations use the
 * general workers. The presence and audit settings change the node's live state only after their
 * file step reports no error.
 */
#include "node/team_presence.hpp"

#include <fstream>
#include <iterator>
#include <span>

#include "audit/audit_log.hpp"
#include "log/log.hpp"
#include "node/node.hpp"
#include "node/node_config.hpp"
#include "platform/atomic_write.hpp"
#include "policy/team_files.hpp"
#include "presence/presence_lock.hpp"

namespace vhb::node {

rt::Task<NodeResult<void>> set_presence_lock(std::shared_ptr<Node> node, std::optional<PresenceLockSetting> setting) {
  std::optional<presence::PresenceLock> stored;
  if (setting) {
    if (!node->trust.get(setting->device)) {
      co_return NodeError::unknown_device(identity::encode_device_id(setting->device));
    }
    // Both bounds are allowed: 10 and 3600 pass, 9 and 3601 are refused before anything is
    // written.
    if (setting->grace_secs < kMinPresenceGraceSecs || setting->grace_secs > kMaxPresenceGraceSecs) {
      co_return NodeError::feature_message(std::string(kGraceRangeText));
    }
    auto locker = node->features.services.screen_locker;
    if (!locker->can_lock()) {
      // This computer is the one that cannot lock: the "not available on
      // that device" form would blame the phone.
      co_return NodeError::feature_message(std::string(kCannotLockOwnScreenText));
    }
    stored = presence::PresenceLock{setting->device, setting->grace_secs};
  }
  auto saving = rt::run_blocking(
      node->workers, [dir = node->config.data_dir, stored] { return presence::save_presence_lock(dir, stored); });
  auto saved = co_await std::move(saving);
  // Two results are nested: the outer one tells whether the job ran at all, the inner one whether
  // the save worked.
  if (!saved) co_return NodeError::io(std::make_error_code(std::errc::operation_canceled));
  if (!*saved) co_return NodeError::io(saved->error());
  // A PresenceTimer holds such a shared counter and the value it was started for, so a step makes
  // a running wait out of date. It comes after the save, so a failed save leaves that wait armed.
  node->presence_generation->fetch_add(1);
  co_return NodeResult<void>();
}

}  // namespace vhb::node

namespace vhb::node {

namespace {

constexpr std::string_view kLogTarget = "vhb::team";

// An io failure keeps its error code; every other kind of team error reaches the caller as its
// message text.
NodeError team_refusal(const policy::TeamError& error) {
  if (error.kind() == policy::TeamError::Kind::io) return NodeError::io(error.io_error());
  return NodeError::feature_message(error.message());
}

// Runs `fn` on the team lane; a pool that has stopped gives an io error.
template <class T, class F>
rt::Task<NodeResult<T>> on_team_lane(std::shared_ptr<Node> node, F fn) {
  auto running = rt::run_blocking(node->team_lane, std::move(fn));
  auto ran = co_await std::move(running);
  if (!ran) co_return NodeError::io(std::make_error_code(std::errc::operation_canceled));
  co_return std::move(*ran);
}

// The file's bytes; none when it does not exist.
boost::system::result<std::optional<std::string>, std::error_code> read_if_present(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and fails at the
  // open below instead of passing for a missing file.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    // The test above is also false when the status could not be read. Only a true "not found" may
    // become an empty value, because restore_file answers an empty value by removing the file.
    if (ec && ec != std::errc::no_such_file_or_directory) return ec;
    return std::optional<std::string>();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::make_error_code(std::errc::io_error);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::make_error_code(std::errc::io_error);
  return std::optional<std::string>(std::move(bytes));
}

// Puts `earlier` back at `path`, or removes the file when there was none.
void restore_file(const std::filesystem::path& path, const std::optional<std::string>& earlier) {
  std::error_code ec;
  if (earlier) {
    auto bytes = std::as_bytes(std::span(*earlier));
    auto written =
        platform::atomic_write(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!written) ec = written.error();
  } else {
    std::filesystem::remove(path, ec);
  }
  // A failed restore is only logged, because the caller is already returning the policy problem
  // that led to it.
  if (ec) VHB_LOG_WARN(kLogTarget, "team policy file not restored", log::field("error", ec.message()));
}

// Removes `path`; a missing file is no error.
std::error_code remove_if_present(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec == std::errc::no_such_file_or_directory) ec.clear();
  return ec;
}

}  // namespace

rt::Task<NodeResult<policy::Enrollment>> enroll_team(std::shared_ptr<Node> node, std::string organization,
                                                     std::string admin_key) {
  auto enrolling =
      on_team_lane<policy::Enrollment>(node, [node, organization, admin_key]() -> NodeResult<policy::Enrollment> {
        auto saved = policy::save_enrollment(node->team_dir, organization, admin_key);
        if (!saved) return team_refusal(saved.error());
        // The name comes from the enrolment handed back by the store, which after a repeated
        // enrolment is the first one.
        node->audit->append_audit_entry("team_enrolled", std::nullopt, {{"organization", saved->organization}});
        return std::move(*saved);
      });
  co_return co_await std::move(enrolling);
}

rt::Task<NodeResult<policy::Policy>> apply_team_policy(std::shared_ptr<Node> node, policy::SignedPolicy signed_policy) {
  auto applying = on_team_lane<policy::Policy>(node, [node, signed_policy]() -> NodeResult<policy::Policy> {
    const auto policy_path = node->team_dir / policy::kTeamPolicyFileName;
    // Must be read before accept_team_policy stores the new file: these bytes are what the
    // rollback below writes back.
    auto earlier = read_if_present(policy_path);
    if (!earlier) return NodeError::io(earlier.error());
    if (auto accepted = policy::accept_team_policy(node->team_dir, signed_policy); !accepted) {
      return team_refusal(accepted.error());
    }
    auto loaded = load_organisation_policy(node->config.data_dir);
    if (!loaded.problems.empty()) {
      // A policy that cannot be put in force is not kept either: the next
      // start would otherwise run under it, or fail closed because of it.
      restore_file(policy_path, *earlier);
      return NodeError::feature_message(loaded.problems.front());
    }
    // Comes before the append below, so that a policy requiring the log is itself recorded even if
    // auditing was off. A policy without the requirement leaves the switch as it is.
    if (loaded.policy.audit_required) node->audit->set_enabled(true);
    node->policy.replace(loaded.policy);
    node->audit->append_audit_entry(
        "team_policy_applied", std::nullopt,
        {{"organization", signed_policy.organization}, {"issued_at", signed_policy.issued_at}});
    return std::move(loaded.policy);
  });
  co_return co_await std::move(applying);
}

rt::Task<NodeResult<void>> leave_team(std::shared_ptr<Node> node) {
  auto leaving = on_team_lane<void>(node, [node]() -> NodeResult<void> {
    // Written ahead of the removals, so the attempt is recorded even when a file then cannot be
    // removed.
    node->audit->append_audit_entry("team_left", std::nullopt, nlohmann::json::object());
    // The policy goes first: a policy stored without its enrolment would make
    // the next start fail closed.
    auto failed = remove_if_present(node->team_dir / policy::kTeamPolicyFileName);
    if (!failed) failed = remove_if_present(node->team_dir / policy::kEnrollmentFileName);
    auto loaded = load_organisation_policy(node->config.data_dir);
    // Runs before a removal error is returned, so the policy in force follows the files that are
    // left.
    node->policy.replace(std::move(loaded.policy));
    if (failed) return NodeError::io(failed);
    return NodeResult<void>();
  });
  co_return co_await std::move(leaving);
}

rt::Task<policy::PolicyStatus> policy_status(std::shared_ptr<Node> node) {
  policy::PolicyStatus status{node->policy.snapshot(), node->policy_problems, std::nullopt, node->audit->enabled()};
  auto reading = rt::run_blocking(node->workers, [dir = node->team_dir] { return policy::load_enrollment(dir); });
  auto read = co_await std::move(reading);
  // The status has no way to carry an error, so when the job did not run the team simply stays
  // empty.
  if (read) status.team = std::move(*read);
  co_return status;
}

rt::Task<NodeResult<void>> set_audit(std::shared_ptr<Node> node, bool enabled) {
  if (!enabled && node->policy.read([](const policy::Policy& p) { return p.audit_required; })) {
    co_return NodeError::feature_message(std::string(kAuditRequiredText));
  }
  auto switching = rt::run_blocking(node->workers, [dir = node->audit->dir(), enabled] {
    return enabled ? audit::write_audit_marker(dir) : (audit::remove_audit_marker(dir), std::error_code());
  });
  auto switched = co_await std::move(switching);
  if (!switched) co_return NodeError::io(std::make_error_code(std::errc::operation_canceled));
  if (*switched) co_return NodeError::io(*switched);
  node->audit->set_enabled(enabled);
  co_return NodeResult<void>();
}

}  // namespace vhb::node
