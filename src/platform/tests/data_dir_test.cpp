/*
 * Checks which environment variable decides the data folder and how the folder's name is joined to
 * it. The table test sets four variables through a guard object, calls data_dir() and compares the
 * path as text. The environment is shared by the whole process, so the guard must exist before the
 * first change and go out of scope after the last check.
 */
#include "platform/data_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace vhb::platform {
namespace {

constexpr const char* kVariables[] = {"VHB_HOME", "LOCALAPPDATA", "XDG_DATA_HOME", "HOME"};

// Sets the four variables for one case and puts the old values back after it.
class Environment {
 public:
  Environment() {
    for (const char* name : kVariables) {
      // getenv points into the environment itself, so the text is copied before a later setenv can
      // change it. A null pointer is kept as nullopt, so an unset variable stays apart from an
      // empty one.
      const char* v = std::getenv(name);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~Environment() {
    // saved_ was filled in the order of kVariables, so the same index pairs each old value with
    // its name.
    for (std::size_t i = 0; i < std::size(kVariables); ++i) set(kVariables[i], saved_[i]);
  }
  // nullopt removes the variable, while "" sets it to an empty text. The cases about empty values
  // depend on that difference.
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

 private:
  std::vector<std::optional<std::string>> saved_;
};

struct DataDirCase {
  const char* name;
  std::optional<std::string> vhb_home, local_app_data, xdg_data_home, home;
  std::string expected;
};

TEST(DataDir, TakesTheFirstUsableVariableInOrder) {
  // The byte ff can't occur in UTF-8, yet the path is absolute, so only its encoding can rule it
  // out.
  const std::string bad_utf8 = "/bad\xff";
  const std::vector<DataDirCase> cases = {
      {"VHB_HOME itself, without the folder", "/srv/state", "/l", "/x", "/home/u", "/srv/state"},
      {"LOCALAPPDATA is Windows' own, not read here", std::nullopt, "/c/AppData/Local", "/x", "/home/u",
       "/x/VantlerHub"},
      {"XDG_DATA_HOME joined with the folder", std::nullopt, std::nullopt, "/home/u/.data", "/home/u",
       "/home/u/.data/VantlerHub"},
      {"only HOME", std::nullopt, std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/VantlerHub"},
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "./VantlerHub"},
      {"an empty VHB_HOME counts as unset", "", std::nullopt, std::nullopt, "/home/u",
       "/home/u/.local/share/VantlerHub"},
      {"empty values count as unset everywhere", "", "", "", "/home/u", "/home/u/.local/share/VantlerHub"},
      {"a VHB_HOME that is not UTF-8 is skipped", bad_utf8, "/c/Local", std::nullopt, "/home/u",
       "/home/u/.local/share/VantlerHub"},
      {"a relative XDG_DATA_HOME is ignored", std::nullopt, std::nullopt, "rel/data", "/home/u",
       "/home/u/.local/share/VantlerHub"},
      {"a relative HOME is none", std::nullopt, std::nullopt, std::nullopt, "home/u", "./VantlerHub"},
      {"an XDG_DATA_HOME that is not UTF-8 is skipped", std::nullopt, std::nullopt, bad_utf8, "/home/u",
       "/home/u/.local/share/VantlerHub"},
  };
  for (const auto& c : cases) {
    // The guard lives for one pass of the loop, so a case never starts from the values of the one
    // before it.
    Environment env;
    Environment::set("VHB_HOME", c.vhb_home);
    Environment::set("LOCALAPPDATA", c.local_app_data);
    Environment::set("XDG_DATA_HOME", c.xdg_data_home);
    Environment::set("HOME", c.home);
    EXPECT_EQ(data_dir().string(), c.expected) << c.name;
  }
}

// HOME is left alone here, since an absolute XDG_DATA_HOME is taken ahead of it.
TEST(DataDir, UsesTheFolderNameGiven) {
  Environment env;
  Environment::set("VHB_HOME", std::nullopt);
  Environment::set("LOCALAPPDATA", std::nullopt);
  Environment::set("XDG_DATA_HOME", "/x");
  EXPECT_EQ(data_dir("Other").string(), "/x/Other");
}

}  // namespace
}  // namespace vhb::platform
