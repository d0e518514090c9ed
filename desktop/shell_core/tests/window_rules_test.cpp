// The window's plain rules: what the page may call, the open dialog's
// extension patterns and the package version.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell_core/file_filter.hpp"
#include "shell_core/package_version.hpp"
#include "shell_core/window_capability.hpp"

namespace vhb::shell {
namespace {

// An empty refusal means the call is allowed; otherwise it holds the exact error text, which is
// part of what is checked.
struct CallCase {
  std::string label;
  std::string uri;
  std::string kind;
  std::optional<std::string> refusal;
};

TEST(WindowCapability, LocalContentOfTheMainWindowOnly) {
  const std::vector<CallCase> cases = {
      {"main", "vhb://app/index.html", "invoke", std::nullopt},
      {"main", "vhb://app/index.html", "listen", std::nullopt},
      {"main", "vhb://app/index.html", "unlisten", std::nullopt},
      {"main", "vhb://app/settings/x.html", "listen", std::nullopt},
      {"main", "vhb://app/index.html", "open", std::nullopt},
      // The program's commands need no grant of the window, the shell's operations do.
      {"ai-chat", "vhb://app/index.html", "invoke", std::nullopt},
      {"ai-chat", "vhb://app/index.html", "open", "`open` is not allowed in window `ai-chat`"},
      {"ai-chat", "vhb://app/index.html", "listen", "`listen` is not allowed in window `ai-chat`"},
      // Remote content may call nothing, the program's commands included.
      {"main", "https://example.com/", "invoke", "`invoke` is not allowed for remote content"},
      {"main", "vhb://application/index.html", "listen", "`listen` is not allowed for remote content"},
      {"main", "vhb://app", "open", "`open` is not allowed for remote content"},
      {"main", "", "invoke", "`invoke` is not allowed for remote content"},
      {"main", "vhb://app/index.html", "save", "invalid message"},
      {"main", "vhb://app/index.html", "poll", "invalid message"},
      {"main", "vhb://app/index.html", "", "invalid message"},
  };
  for (const auto& c : cases) {
    auto checked = check_bridge_call(c.label, c.uri, c.kind);
    if (c.refusal) {
      // An assertion rather than an expectation, because the next line reads the error, which an
      // allowed call does not have.
      ASSERT_FALSE(checked) << c.label << " " << c.uri << " " << c.kind;
      EXPECT_EQ(checked.error(), *c.refusal);
    } else {
      // The streamed text, with its call to error(), is evaluated only when the expectation fails.
      EXPECT_TRUE(checked) << c.label << " " << c.uri << " " << c.kind << ": " << checked.error();
    }
  }
}

TEST(FileFilter, ExtensionPatterns) {
  // Each ASCII letter becomes a bracket pair, so the pattern matches either case; digits and dots
  // stay as they are. Pattern characters are escaped with a backslash, except that a lone "*"
  // stays "*", without the "*." prefix. "é" passes through unchanged, with no pair for its
  // capital.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pdf", "*.[pP][dD][fF]"},
      {"HWPX", "*.[hH][wW][pP][xX]"},
      {"mp3", "*.[mM][pP]3"},
      {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"},
      {"*", "*"},
      {"a*b?[c]\\", "*.[aA]\\*[bB]\\?\\[[cC]\\]\\\\"},
      {"", "*."},
      {"é", "*.é"},
  };
  for (const auto& [extension, pattern] : cases) EXPECT_EQ(extension_pattern(extension), pattern) << extension;
}

TEST(PackageVersion, SemanticVersions) {
  auto v = parse_package_version("0.5.16");
  // Stops the test here on failure, as the lines below dereference the result.
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 5u);
  EXPECT_EQ(v->patch, 16u);
  EXPECT_EQ(v->pre_release, "");
  auto full = parse_package_version("1.2.3-rc.1+build-7.x");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->pre_release, "rc.1");
  EXPECT_EQ(full->build, "build-7.x");
  // The largest 64-bit unsigned value still parses; the list below holds the same number plus one,
  // which must be refused instead of wrapping to 0.
  EXPECT_EQ(parse_package_version("18446744073709551615.0.0")->major, 18446744073709551615u);
  // Covers missing and extra parts, leading zeros in the numbers and in a numeric pre-release
  // ("01"), empty identifiers, a character outside the allowed set ("_"), and stray text before or
  // after the version.
  for (const char* bad :
       {"", "0.5", "0.5.16.1", "00.5.16", "0.05.16", "0.5.", ".5.16", "0.5.16-", "0.5.16+", "0.5.16-rc..1", "0.5.16-01",
        "0.5.16-r_c", "v0.5.16", "0.5.16 ", "18446744073709551616.0.0", "0.-5.16"}) {
    EXPECT_FALSE(parse_package_version(bad)) << bad;
  }
  EXPECT_TRUE(parse_package_version("0.5.16+001"));  // build identifiers may lead with zeros
}

}  // namespace
}  // namespace vhb::shell
