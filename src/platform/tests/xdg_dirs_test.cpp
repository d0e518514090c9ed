/*
 * Checks how the XDG base folders follow from environment variables. Each case sets the variables
 * through scoped objects that live for one pass of the loop, then calls the lookup functions and
 * compares paths as text. Values that are empty or relative count as not set.
 */
#include "platform/xdg_dirs.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/scoped_env.hpp"

namespace vhb::platform {
namespace {

// Turns a missing path into "none", so that the tables can hold plain strings for both outcomes.
std::string shown(const std::optional<std::filesystem::path>& p) { return p ? p->string() : "none"; }

TEST(XdgDirs, OneRuleForEveryBaseFolder) {
  struct Case {
    const char* name;
    // An empty optional stands for an unset variable, which is distinct from one set to "". The
    // same value goes into all three XDG variables.
    std::optional<std::string> home, value;
    std::string data, config, cache;
  };
  // HOME matters only for the fallback: an absolute XDG value works without it, while a relative
  // HOME is treated as absent and leaves no folder at all.
  const std::vector<Case> cases = {
      {"unset: under HOME", "/home/u", std::nullopt, "/home/u/.local/share", "/home/u/.config", "/home/u/.cache"},
      {"absolute: taken", "/home/u", "/x", "/x", "/x", "/x"},
      {"empty: as unset", "/home/u", "", "/home/u/.local/share", "/home/u/.config", "/home/u/.cache"},
      {"relative: ignored", "/home/u", "x/y", "/home/u/.local/share", "/home/u/.config", "/home/u/.cache"},
      {"not UTF-8: ignored", "/home/u", "/bad\xff", "/home/u/.local/share", "/home/u/.config", "/home/u/.cache"},
      {"no HOME, absolute value", std::nullopt, "/x", "/x", "/x", "/x"},
      {"no HOME, nothing", std::nullopt, std::nullopt, "none", "none", "none"},
      {"relative HOME is none", "home/u", std::nullopt, "none", "none", "none"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv home("HOME", c.home), data("XDG_DATA_HOME", c.value), config("XDG_CONFIG_HOME", c.value),
        cache("XDG_CACHE_HOME", c.value);
    EXPECT_EQ(shown(xdg_data_home()), c.data) << c.name;
    EXPECT_EQ(shown(xdg_config_home()), c.config) << c.name;
    EXPECT_EQ(shown(xdg_cache_home()), c.cache) << c.name;
  }
}

TEST(XdgDirs, DataDirsKeepTheirAbsoluteEntriesInOrder) {
  struct Case {
    std::optional<std::string> value;
    std::vector<std::string> dirs;
  };
  // Entries are split at colons and filtered one by one: "rel::/a:" yields "rel", "", "/a" and "",
  // of which only "/a" stays. When nothing stays, as with "rel", the two default folders are used.
  const std::vector<Case> cases = {
      {std::nullopt, {"/usr/local/share", "/usr/share"}},
      {"", {"/usr/local/share", "/usr/share"}},
      {"/opt/share:/usr/share", {"/opt/share", "/usr/share"}},
      {"rel::/a:", {"/a"}},
      {"rel", {"/usr/local/share", "/usr/share"}},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv dirs("XDG_DATA_DIRS", c.value);
    std::vector<std::string> got;
    for (const auto& d : xdg_data_dirs()) got.push_back(d.string());
    EXPECT_EQ(got, c.dirs) << c.value.value_or("unset");
  }
}

}  // namespace
}  // namespace vhb::platform
