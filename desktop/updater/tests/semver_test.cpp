// Which version counts as newer, by SemVer 2.0.0's precedence.
#include <gtest/gtest.h>

#include "updater/semver.hpp"

namespace vhb::updater {
namespace {

// Feeds pairs of versions to newer_version and compares the whole optional it returns. A candidate
// that ranks higher comes back as text without its leading v, even a doubled one, but with its
// pre-release and build parts kept. An equal, lower or malformed candidate gives nullopt, and so
// does a malformed current version, so text that is no version reads as no update.
TEST(NewerVersion, Cases) {
  struct Case {
    const char* current;
    const char* candidate;
    std::optional<std::string> newer;
  };
  // Numbers compare by value and not as text: 0.5.100 beats 0.5.16, and 10.0.0 beats 9.9.9. The
  // long row of nines is past what 64 bits hold, so a parser that stores the major in an integer
  // would fail there.
  const Case cases[] = {
      {"0.5.16", "v0.5.17", "0.5.17"},
      {"0.5.16", "vv0.5.17", "0.5.17"},
      {"v0.5.16", "0.5.17", "0.5.17"},
      {"0.5.16", "0.5.16", std::nullopt},
      {"0.5.16", "0.5.15", std::nullopt},
      {"0.5.16", "0.5.17-beta.1", "0.5.17-beta.1"},
      {"0.5.16", "0.5.16-beta.1", std::nullopt},
      {"0.5.16", "latest", std::nullopt},
      {"0.5.16", "V0.5.17", std::nullopt},
      {"0.5.16", "0.6", std::nullopt},
      {"0.5.16", "0.5.017", std::nullopt},
      {"0.5.16", "0.5.17-01", std::nullopt},
      {"0.5.16", "0.5.17-", std::nullopt},
      {"0.5.16", "0.5.17+", std::nullopt},
      {"0.5.16", " 0.5.17", std::nullopt},
      {"bad", "0.5.17", std::nullopt},
      {"0.5.16", "0.5.100", "0.5.100"},
      {"0.5.16", "1.0.0", "1.0.0"},
      {"9.9.9", "10.0.0", "10.0.0"},
      {"0.5.16", "99999999999999999999999.0.0", "99999999999999999999999.0.0"},
      // Pre-releases by identifiers: numbers numerically, below words, fewer below more.
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-alpha.beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0", "1.0.0"},
      {"1.0.0-rc.1", "1.0.0-beta", std::nullopt},
      // Build metadata has no precedence.
      {"1.0.0+1", "1.0.0+2", std::nullopt},
      {"1.0.0+2", "1.0.0+1", std::nullopt},
      {"1.0.0", "1.0.1+build.7", "1.0.1+build.7"},
      {"0.5.16", "0.5.17-rc.1+exp.sha.5114f85", "0.5.17-rc.1+exp.sha.5114f85"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(newer_version(c.current, c.candidate), c.newer) << c.current << " vs " << c.candidate;
  }
}

}  // namespace
}  // namespace vhb::updater
