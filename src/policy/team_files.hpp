#pragma once
// The two team files of the enrolment directory ("team" in the data
// directory): "enrollment.json" (this PC joined a team) and "policy.json" (the
// last accepted signed policy, stored as received so that it can be verified
// again). Both are indented JSON, replaced whole through an atomic write.
//
// These are short blocking file operations; the node calls them on its request
// path (a handful of small files, read or written once per team request).
#include <boost/system/result.hpp>
#include <filesystem>
#include <optional>
#include <string_view>

#include "policy/policy.hpp"
#include "policy/team_error.hpp"

namespace vhb::policy {

inline constexpr std::string_view kEnrollmentFileName = "enrollment.json";
inline constexpr std::string_view kTeamPolicyFileName = "policy.json";
// Longest organisation name kept at enrolment, in characters.
inline constexpr std::size_t kOrganizationNameLimit = 100;

// The stored enrolment; none when the file is missing, unreadable or not an
// Enrollment (nothing but white space may follow it).
std::optional<Enrollment> load_enrollment(const std::filesystem::path& dir);

// Enrols this PC: the same key again returns the stored enrolment untouched;
// another key while enrolled is "already managed by <org>; leave that team
// first"; a key that is not an Ed25519 point in base64 is "invalid admin key".
boost::system::result<Enrollment, TeamError> save_enrollment(const std::filesystem::path& dir,
                                                             std::string_view organization, std::string_view admin_key);

// Deletes "policy.json", then "enrollment.json"; failures (absence too) are ignored.
void remove_team_files(const std::filesystem::path& dir);

// The stored signed policy as received; none on any read or parse failure.
std::optional<SignedPolicy> read_signed_policy(const std::filesystem::path& dir);

// Verifies the signed policy against the enrolment and stores it; gives its policy.
boost::system::result<Policy, TeamError> accept_team_policy(const std::filesystem::path& dir,
                                                            const SignedPolicy& signed_policy);

// The stored team policy, verified again: none when this PC is not enrolled or
// is enrolled without a policy yet. A team file that exists but cannot be read
// or parsed, or a stored policy without its enrolment, is an error (the node
// then runs fail-closed), never "no team policy".
boost::system::result<std::optional<Policy>, TeamError> load_team_policy(const std::filesystem::path& dir);

}  // namespace vhb::policy
