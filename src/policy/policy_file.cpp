#include "policy/policy_file.hpp"

#include <cstdlib>

#include "platform/file_contents.hpp"
#include "policy/clipboard_pattern.hpp"

namespace vhb::policy {

std::filesystem::path machine_policy_path() { return std::filesystem::path("/etc") / "vantlerhub" / "policy.json"; }

std::filesystem::path machine_policy_file() {
  if (const char* v = std::getenv(kPolicyFileVariable)) return std::filesystem::path(v);
  return machine_policy_path();
}

boost::system::result<Policy, PolicyError> read_policy_file(const std::filesystem::path& path) {
  auto bytes = platform::read_file_contents(path);
  if (!bytes) {
    if (platform::is_not_found(bytes.error())) return Policy{};
    return PolicyError::read(path.string(), bytes.error());
  }
  // The bytes as they are: a byte-order mark or another encoding is refused by the reader.
  auto policy = Policy::from_json_text(*bytes);
  if (!policy) return PolicyError::parse(path.string(), policy.error().display());
  // Only a check here: the scanner compiles the patterns again when it runs.
  if (auto patterns = compile_clipboard_patterns(*policy); !patterns) return patterns.error();
  return std::move(*policy);
}

}  // namespace vhb::policy
