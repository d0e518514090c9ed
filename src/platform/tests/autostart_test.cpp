/*
 * Covers two ways of starting at login: a desktop entry in the user's config folder and a value
 * under the Windows Run key. The desktop entry tests install, query, match and remove real files
 * below a temporary XDG_CONFIG_HOME. The Run key tests compare strings and argument lists and
 * start no reg.exe. In the file tests ScopedConfigHome is declared after the TempDir, so the
 * variable is restored before the folder object is destroyed.
 */
#include "platform/autostart.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::platform {
namespace {

// XDG_CONFIG_HOME pointed at a temporary folder for the test's lifetime.
class ScopedConfigHome {
 public:
  explicit ScopedConfigHome(const std::filesystem::path& dir) {
    // Copied at once, because the setenv() below may invalidate the pointer that getenv()
    // returned.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  ~ScopedConfigHome() {
    if (old_) {
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }

 private:
  // Empty when the variable was not set, in which case the destructor unsets it; a variable set to
  // "" is restored as "".
  std::optional<std::string> old_;
};

TEST(Autostart, InstallQueryMatchAndRemoveInTheUsersConfigFolder) {
  testing::TempDir dir;
  ScopedConfigHome home(dir.path());
  EXPECT_EQ(autostart_file_path(), dir / "autostart" / "com.marrowfieldlabs.vantler.desktop");
  const std::filesystem::path exe = "/opt/vantler hub/bin/vantlerhub";
  EXPECT_FALSE(query_autostart_entry());
  EXPECT_FALSE(autostart_entry_matches(exe));
  EXPECT_TRUE(remove_autostart_entry()) << "nothing to remove is success";

  ASSERT_TRUE(install_autostart_entry(exe));
  // The path is quoted for its space; the option stays outside the quotes as an argument of its
  // own.
  EXPECT_EQ(query_autostart_entry(), "\"/opt/vantler hub/bin/vantlerhub\" --minimized");
  EXPECT_TRUE(autostart_entry_matches(exe));
  EXPECT_FALSE(autostart_entry_matches("/opt/vantler hub/bin/vantler")) << "a prefix is another program";
  EXPECT_FALSE(autostart_entry_matches("/opt/other/vantlerhub"));

  // Another copy's entry is replaced by installing.
  ASSERT_TRUE(install_autostart_entry("/opt/other/vantlerhub"));
  EXPECT_FALSE(autostart_entry_matches(exe));
  ASSERT_TRUE(install_autostart_entry(exe));
  EXPECT_TRUE(autostart_entry_matches(exe));

  ASSERT_TRUE(remove_autostart_entry());
  EXPECT_FALSE(std::filesystem::exists(autostart_file_path()));
  EXPECT_FALSE(query_autostart_entry());
  EXPECT_TRUE(remove_autostart_entry());
}

TEST(Autostart, AnEntryUnderTheEarlierNameIsReadThenReplacedOrRemoved) {
  testing::TempDir dir;
  ScopedConfigHome home(dir.path());
  const auto legacy = dir / "autostart" / "vantlerhub.desktop";
  std::filesystem::create_directories(legacy.parent_path());
  // Written by hand under the earlier name, so the match below can only come from reading that
  // file.
  testing::write_file(legacy, autostart_desktop_entry("/usr/bin/vantlerhub"));
  EXPECT_TRUE(autostart_entry_matches("/usr/bin/vantlerhub")) << "a user who turned it on still sees it on";
  ASSERT_TRUE(install_autostart_entry("/usr/bin/vantlerhub"));
  EXPECT_FALSE(std::filesystem::exists(legacy)) << "two entries would start the program twice";
  EXPECT_TRUE(autostart_entry_matches("/usr/bin/vantlerhub"));
  // The install above deleted the earlier file, so it is put back: removal now finds entries under
  // both names and must delete both.
  testing::write_file(legacy, autostart_desktop_entry("/usr/bin/vantlerhub"));
  ASSERT_TRUE(remove_autostart_entry());
  EXPECT_FALSE(std::filesystem::exists(legacy));
  EXPECT_FALSE(query_autostart_entry());
}

TEST(Autostart, AHiddenOrUnreadableEntryCountsAsAbsent) {
  testing::TempDir dir;
  ScopedConfigHome home(dir.path());
  ASSERT_TRUE(install_autostart_entry("/usr/bin/vantlerhub"));
  EXPECT_TRUE(autostart_entry_matches("/usr/bin/vantlerhub"));
  // The same program's entry with one more line, so Hidden=true is what makes it count as absent.
  testing::write_file(autostart_file_path(), autostart_desktop_entry("/usr/bin/vantlerhub") + "Hidden=true\n");
  EXPECT_FALSE(query_autostart_entry());
  EXPECT_FALSE(autostart_entry_matches("/usr/bin/vantlerhub"));
  // An Exec outside the [Desktop Entry] group does not count. The next case adds a comment line,
  // spaces around "=" and a later group whose Exec must not win.
  EXPECT_FALSE(desktop_entry_exec("[Other]\nExec=x\n"));
  EXPECT_EQ(desktop_entry_exec("# c\n[Desktop Entry]\nExec = a b\n[Desktop Action x]\nExec=c\n"), "a b");
}

TEST(Autostart, PathsWithReservedCharactersRoundTripAndTheFileValidates) {
  testing::TempDir dir;
  ScopedConfigHome home(dir.path());
  // Each path holds characters that are special in an Exec line. The doubled backslash is C++
  // escaping: the path itself has one.
  const std::string paths[] = {
      "/usr/bin/vantlerhub",
      "/home/u/My Apps/vantlerhub",
      "/home/u/say \"hi\"/vantlerhub",
      "/home/u/$HOME/vantlerhub",
      "/home/u/100%/vantlerhub",
      "/home/u/back\\slash/vantlerhub",
      "/home/u/a'b`c;d&e|f*g?h#i(j)k<l>m~n/vantlerhub",
  };
  for (const auto& path : paths) {
    ASSERT_TRUE(install_autostart_entry(path)) << path;
    const auto exec = query_autostart_entry();
    ASSERT_TRUE(exec) << path;
    // Decoding must give back exactly the path and the option, which shows that quoting and
    // parsing undo each other.
    const auto args = desktop_exec_arguments(*exec);
    ASSERT_TRUE(args) << *exec;
    EXPECT_EQ(*args, (std::vector<std::string>{path, "--minimized"})) << *exec;
    EXPECT_TRUE(autostart_entry_matches(path)) << path;
    // Needs desktop-file-validate on the machine that runs the tests. Its output is checked
    // besides the exit code, because hints and warnings alone do not make it fail.
    const auto validated = testing::run_process({"desktop-file-validate", autostart_file_path().string()});
    EXPECT_EQ(validated.exit_code, 0) << path << "\n" << validated.out << validated.err;
    EXPECT_EQ(validated.out + validated.err, "") << "no hints or warnings for " << path;
  }
  // Two layers of escaping: inside quotes "$" becomes "\$", and the file's string values double
  // the backslash, giving "\\$". In the next case "%" is doubled because a single one starts a
  // field code, yet needs no quotes.
  EXPECT_EQ(desktop_exec_argument("/a b/$x"), "\"/a b/\\\\$x\"");
  EXPECT_EQ(desktop_exec_argument("100%"), "100%%");
  EXPECT_FALSE(desktop_exec_arguments("\"unclosed"));
}

TEST(AutostartRunKey, QuotingAndTheCommandLineFollowTheRunValuesRules) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  // Without the C++ escapes: a space or tab brings quotes and an inner quote gets a backslash,
  // while backslashes alone change nothing, so back\slash stays as it is.
  const Case cases[] = {
      {"C:\\Apps\\hub.exe", "C:\\Apps\\hub.exe"},
      {"C:\\Program Files\\Hub\\hub.exe", "\"C:\\Program Files\\Hub\\hub.exe\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"tab\there", "\"tab\there\""},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_argument(c.text), c.quoted) << c.text;
  const std::vector<std::string> minimized{"--minimized"};
  EXPECT_EQ(command_line_text("C:\\Apps\\hub.exe", minimized), "C:\\Apps\\hub.exe --minimized");
  EXPECT_EQ(command_line_text("C:\\Program Files\\hub.exe", minimized), "\"C:\\Program Files\\hub.exe\" --minimized");
  EXPECT_TRUE(run_value_matches("\"C:\\Program Files\\hub.exe\" --minimized", "C:\\Program Files\\hub.exe"));
  EXPECT_FALSE(run_value_matches("C:\\Other\\hub.exe --minimized", "C:\\Apps\\hub.exe"));
}

TEST(AutostartRunKey, RegExeArgumentsAndItsQueryOutput) {
  const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  EXPECT_EQ(reg_query_arguments(), (std::vector<std::string>{"query", key, "/v", "VantlerHub"}));
  EXPECT_EQ(reg_delete_arguments(), (std::vector<std::string>{"delete", key, "/v", "VantlerHub", "/f"}));
  // The whole command line is one element after /d, spaces included. /f keeps reg.exe from asking
  // for confirmation.
  EXPECT_EQ(reg_add_arguments("C:\\hub.exe --minimized"),
            (std::vector<std::string>{"add", key, "/v", "VantlerHub", "/t", "REG_SZ", "/d", "C:\\hub.exe --minimized",
                                      "/f"}));
  struct Case {
    std::string output;
    std::optional<std::string> data;
  };
  // The first line naming the value decides: with REG_EXPAND_SZ there, the later REG_SZ line is
  // not used. Data starts after the first REG_SZ, so "a REG_SZ b" survives whole, less the space
  // at its end. The byte ff is not valid UTF-8 and becomes U+FFFD (ef bf bd). That literal is
  // split because "\xff" would otherwise take the "b" of "byte" as another hex digit.
  const Case cases[] = {
      {"\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\r\n"
       "    VantlerHub    REG_SZ    \"C:\\Program Files\\hub.exe\" --minimized\r\n\r\n",
       "\"C:\\Program Files\\hub.exe\" --minimized"},
      {"    VantlerHub    REG_EXPAND_SZ    x\r\n    VantlerHub    REG_SZ    y\r\n", std::nullopt},
      {"    Other    REG_SZ    x\r\n", std::nullopt},
      {"", std::nullopt},
      {"\t VantlerHub REG_SZ a REG_SZ b \r\n", "a REG_SZ b"},
      {"VantlerHub    REG_SZ    bad\xff"
       "byte\r\n",
       "bad\xef\xbf\xbd"
       "byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_reg_query_output(c.output), c.data) << c.output;
}

}  // namespace
}  // namespace vhb::platform
