/*
 * Keeps a PC's team membership and its signed policy on disk as two JSON files that only make
 * sense together. Enrolling stores the administrator's key; accepting a policy verifies it against
 * that key, refuses an older one and then writes it; loading reads both files and verifies again.
 * Reads and writes go through two templates, and the read result keeps "missing" apart from
 * "present but unusable", which loading relies on to report damage as an error.
 */
#include "policy/team_files.hpp"

#include "codec/api.hpp"
#include "codec/text.hpp"
#include "platform/atomic_write.hpp"
#include "platform/file_contents.hpp"
#include "policy/team_policy.hpp"
#include "rt/clock.hpp"

namespace vhb::policy {

namespace {

// A team file as found on disk: missing, present but unusable (why), or read.
template <class T>
struct TeamFile {
  // True for a file that is there but unreadable or malformed, too; value is empty in both of
  // those cases and problem holds the reason.
  bool exists = false;
  std::optional<T> value;
  std::string problem;
};

template <class T>
TeamFile<T> read_team_file(const std::filesystem::path& path) {
  TeamFile<T> out;
  auto bytes = platform::read_file_contents(path);
  if (!bytes) {
    // Only "not found" counts as absence. A permission error leaves exists true, so
    // load_team_policy reports it instead of answering that there is no policy.
    out.exists = !platform::is_not_found(bytes.error());
    out.problem = bytes.error().message();
    return out;
  }
  out.exists = true;
  auto value = codec::from_json<T>(*bytes);
  if (!value) {
    out.problem = value.error().display();
    return out;
  }
  out.value = std::move(*value);
  return out;
}

template <class T>
boost::system::result<void, TeamError> write_team_file(const std::filesystem::path& path, const T& value) {
  const std::string text = codec::to_json(value, /*pretty=*/true);
  // Replaced whole: a crash never leaves a half-written team file behind.
  auto written = platform::atomic_write(path, codec::as_bytes(text));
  if (!written) return TeamError::io(written.error());
  return {};
}

}  // namespace

std::optional<Enrollment> load_enrollment(const std::filesystem::path& dir) {
  return read_team_file<Enrollment>(dir / kEnrollmentFileName).value;
}

boost::system::result<Enrollment, TeamError> save_enrollment(const std::filesystem::path& dir,
                                                             std::string_view organization,
                                                             std::string_view admin_key) {
  // Trimmed before it is compared and stored, so a key pasted with a trailing newline still
  // matches the enrolment.
  const std::string_view key = codec::trim_white_space(admin_key);
  if (auto current = load_enrollment(dir)) {
    if (key == current->admin_key) return std::move(*current);
    return TeamError::failed("already managed by " + current->organization + "; leave that team first");
  }
  if (!is_valid_admin_key(key)) return TeamError::failed("invalid admin key");
  Enrollment e;
  // Trimming comes first so that outer spaces do not use up the limit. The cut counts characters,
  // not bytes: 100 Hangul syllables are kept whole although they take 300 bytes.
  e.organization = std::string(codec::utf8_first_chars(codec::trim_white_space(organization), kOrganizationNameLimit));
  e.admin_key = std::string(key);
  e.enrolled_at = rt::unix_time_s();
  if (auto w = write_team_file(dir / kEnrollmentFileName, e); !w) return w.error();
  return e;
}

void remove_team_files(const std::filesystem::path& dir) {
  std::error_code ignored;
  // This order matters if the process stops in between: an enrolment alone loads as "no policy
  // yet", whereas a policy alone loads as an error.
  std::filesystem::remove(dir / kTeamPolicyFileName, ignored);
  std::filesystem::remove(dir / kEnrollmentFileName, ignored);
}

std::optional<SignedPolicy> read_signed_policy(const std::filesystem::path& dir) {
  return read_team_file<SignedPolicy>(dir / kTeamPolicyFileName).value;
}

boost::system::result<Policy, TeamError> accept_team_policy(const std::filesystem::path& dir,
                                                            const SignedPolicy& signed_policy) {
  auto enrollment = load_enrollment(dir);
  if (!enrollment) return TeamError::failed("this device is not enrolled in a team");
  auto policy = verify_team_policy(signed_policy, enrollment->admin_key);
  if (!policy) return policy.error();
  // The stored policy is not verified for this comparison; a corrupt one counts as none.
  if (auto stored = read_signed_policy(dir); stored && signed_policy.issued_at < stored->issued_at) {
    // Reached for a strictly smaller issued_at: with 200 stored, 199 is refused, while 200 (the
    // same policy sent again) and 201 go on.
    return TeamError::failed("this policy is older than the one already applied");
  }
  // Written before the policy is returned, so a caller is not told to apply a policy that failed
  // to reach the disk.
  if (auto w = write_team_file(dir / kTeamPolicyFileName, signed_policy); !w) return w.error();
  return std::move(*policy);
}

boost::system::result<std::optional<Policy>, TeamError> load_team_policy(const std::filesystem::path& dir) {
  auto enrollment = read_team_file<Enrollment>(dir / kEnrollmentFileName);
  auto stored = read_team_file<SignedPolicy>(dir / kTeamPolicyFileName);
  if (!enrollment.exists) {
    // Leaving a team removes the policy first, so a policy alone means the enrolment was lost.
    if (stored.exists) return TeamError::failed("a team policy is stored but the team enrolment is missing");
    return std::optional<Policy>();
  }
  if (!enrollment.value) {
    return TeamError::failed(fmt::format("{}: {}", kEnrollmentFileName, enrollment.problem));
  }
  if (!stored.exists) return std::optional<Policy>();  // enrolled, no policy applied yet
  if (!stored.value) return TeamError::failed(fmt::format("{}: {}", kTeamPolicyFileName, stored.problem));
  // Checked again on each load, so a change made to the stored policy after acceptance gives an
  // error and not a different policy in force.
  auto policy = verify_team_policy(*stored.value, enrollment.value->admin_key);
  if (!policy) return policy.error();
  return std::optional<Policy>(std::move(*policy));
}

}  // namespace vhb::policy
