#pragma once
// Which of two version texts is newer, by Semantic Versioning 2.0.0.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vhb::updater {

struct SemVer {
  std::string major, minor, patch;  // digits, no leading zero
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  // major.minor.patch, then "-" and the pre-release, then "+" and the build.
  std::string canonical() const;
};

// The grammar of SemVer 2.0.0, nothing before or after it.
std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as `a` ranks below, with or above `b`. Build
// metadata has no part in precedence: 1.0.0+2 ranks with 1.0.0+1.
int compare_precedence(const SemVer& a, const SemVer& b);

// The candidate in canonical form when it ranks above the current version
// (leading lower-case "v"s dropped from both); nothing when it does not, or
// when either is no version.
std::optional<std::string> newer_version(std::string_view current, std::string_view candidate);

}  // namespace vhb::updater
