#pragma once
// The application's version text read as a semantic version: the package
// version the window's context carries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vhb::shell {

struct PackageVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // after "-", empty when none
  std::string build;        // after "+", empty when none
};

// MAJOR.MINOR.PATCH, numbers without leading zeros, then an optional
// "-" pre-release and "+" build, each dot-separated non-empty identifiers of
// ASCII letters, digits and hyphens (numeric pre-release identifiers without
// leading zeros). Nothing for any other text.
std::optional<PackageVersion> parse_package_version(std::string_view text);

}  // namespace vhb::shell
