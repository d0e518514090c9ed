// The tray's "Start at sign-in" against a real autostart folder.
#include "productivity/autostart_toggle.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/autostart.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::productivity {
namespace {

namespace fs = std::filesystem;

TEST(AutostartToggle, TheEntryFollowsEachToggleAndAnotherCopysIsReplaced) {
  testing::TempDir config;
  testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
  const fs::path exe = "/opt/Vantler Hub/vantlerhub";
  int rebuilds = 0;
  const auto rebuild = [&rebuilds] { ++rebuilds; };

  EXPECT_FALSE(autostart_enabled(exe));
  set_autostart(exe, rebuild);
  EXPECT_TRUE(autostart_enabled(exe));
  EXPECT_EQ(platform::desktop_exec_arguments(*platform::query_autostart_entry()),
            (std::vector<std::string>{exe.string(), "--minimized"}));
  set_autostart(exe, rebuild);
  EXPECT_FALSE(autostart_enabled(exe));
  EXPECT_FALSE(fs::exists(platform::autostart_file_path()));

  // An entry of another copy of the program shows unchecked and is overwritten.
  ASSERT_TRUE(platform::install_autostart_entry("/usr/bin/vantlerhub"));
  EXPECT_FALSE(autostart_enabled(exe));
  set_autostart(exe, rebuild);
  EXPECT_TRUE(autostart_enabled(exe));
  EXPECT_FALSE(autostart_enabled("/usr/bin/vantlerhub"));
  EXPECT_EQ(rebuilds, 3);

  // Without the program's path nothing changes and nothing is rebuilt.
  set_autostart(std::nullopt, rebuild);
  EXPECT_TRUE(autostart_enabled(exe));
  EXPECT_EQ(rebuilds, 3);
  EXPECT_TRUE(current_executable().has_value());
}

TEST(AutostartToggle, AFailedWriteStillRebuildsWithTheUnchangedState) {
  testing::TempDir config;
  // The autostart folder's place is a file: nothing can be written under it.
  testing::write_file(config / "autostart", "not a folder");
  testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
  int rebuilds = 0;
  set_autostart(fs::path("/opt/vantlerhub"), [&rebuilds] { ++rebuilds; });
  EXPECT_EQ(rebuilds, 1);
  EXPECT_FALSE(autostart_enabled("/opt/vantlerhub"));
}

}  // namespace
}  // namespace vhb::productivity
