#pragma once
// The machine-wide policy file that a PC's administrators put in place. Its
// rules apply whether or not the PC is in a team.
#include <boost/system/result.hpp>
#include <filesystem>

#include "policy/policy.hpp"
#include "policy/policy_error.hpp"

namespace vhb::policy {

// The environment variable that names another machine policy file.
inline constexpr const char* kPolicyFileVariable = "VHB_POLICY_FILE";

// Where the machine-wide file lives on this system: /etc/vantlerhub/policy.json.
std::filesystem::path machine_policy_path();

// VHB_POLICY_FILE when it is set, else machine_policy_path().
std::filesystem::path machine_policy_file();

// The policy of the file at `path`. A missing file is the empty policy. A file
// that cannot be read, is not a Policy in JSON (nothing but white space may
// follow it) or has a clipboard_block entry that does not compile is an error.
// Never changes the file; a short blocking read.
boost::system::result<Policy, PolicyError> read_policy_file(const std::filesystem::path& path);

}  // namespace vhb::policy
