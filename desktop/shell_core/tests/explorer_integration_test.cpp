/*
 * Checks how the program enters itself in the file manager's menus, on two levels. With a
 * recording writer, the first test follows when a registration runs and when the marker file
 * suppresses it. The second compares the Windows commands and the shortcut script as text, without
 * running them. The last one uses the real Linux writer in a temporary data home, then launches
 * the entry through GIO and reads back the arguments the program received.
 */
#include "shell_core/explorer_integration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_contents.hpp"
#include "platform/process_runner.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::shell {
namespace {

using testing::ScopedEnv;

// Stands in for the step that writes the entries. A call is recorded before its result is chosen,
// so failed attempts count in `writes` too.
struct Registration {
  std::vector<std::string> writes;
  bool succeed = true;
  ExplorerEntryWriter writer() {
    // The lambda holds `this`, so the Registration must outlive each writer made from it; it also
    // means that a later change of `succeed` takes effect.
    return [this](const std::string& exe, const std::string& label) {
      writes.push_back(exe + "|" + label);
      return succeed;
    };
  }
};

TEST(ExplorerIntegration, TheMarkerKeepsAnUnchangedRegistrationFromRunning) {
  testing::TempDir dir;
  Registration reg;
  const auto marker = dir / "shell-integration.txt";
  register_explorer_integration("/opt/v/vantlerhub", dir.path(), "Send with Vantler", reg.writer());
  EXPECT_EQ(*platform::read_file_contents(marker), "/opt/v/vantlerhub\nSend with Vantler\n1");
  register_explorer_integration("/opt/v/vantlerhub", dir.path(), "Send with Vantler", reg.writer());
  // The second call finds its own path and label in the marker and does not reach the writer.
  EXPECT_EQ(reg.writes.size(), 1u);
  // Another label (language) or another path registers again.
  register_explorer_integration("/opt/v/vantlerhub", dir.path(), "Vantler로 보내기", reg.writer());
  EXPECT_EQ(*platform::read_file_contents(marker), "/opt/v/vantlerhub\nVantler로 보내기\n1");
  register_explorer_integration("/usr/bin/vantlerhub", dir.path(), "Vantler로 보내기", reg.writer());
  EXPECT_EQ(reg.writes.size(), 3u);
  // A partial failure leaves the marker, so that the next start tries again.
  reg.succeed = false;
  register_explorer_integration("/moved/vantlerhub", dir.path(), "Vantler로 보내기", reg.writer());
  register_explorer_integration("/moved/vantlerhub", dir.path(), "Vantler로 보내기", reg.writer());
  // Three earlier writes plus two failed ones: as the marker still names the old path, the second
  // attempt is not skipped.
  EXPECT_EQ(reg.writes.size(), 5u);
  EXPECT_EQ(*platform::read_file_contents(marker), "/usr/bin/vantlerhub\nVantler로 보내기\n1");
  { std::ofstream(marker, std::ios::trunc) << "\xff\xfe"; }  // not the expected text: runs
  reg.succeed = true;
  register_explorer_integration("/moved/vantlerhub", dir.path(), "Vantler로 보내기", reg.writer());
  EXPECT_EQ(reg.writes.size(), 6u);
}

TEST(ExplorerIntegration, WindowsRunsAndTheSendToScript) {
  const std::string exe = "C:\\Program Files\\Vantler's\\vantlerhub.exe";
  const auto runs = windows_registration_runs(exe, "Send with Vantler");
  // Three reg.exe runs for files (label, icon, command), the same three for directories, then one
  // PowerShell run for the Send To shortcut.
  ASSERT_EQ(runs.size(), 7u);
  const std::string key = "HKCU\\Software\\Classes\\*\\shell\\VantlerApp";
  EXPECT_EQ(runs[0].arguments, (std::vector<std::string>{"add", key, "/ve", "/d", "Send with Vantler", "/f"}));
  EXPECT_EQ(runs[1].arguments, (std::vector<std::string>{"add", key, "/v", "Icon", "/d", exe, "/f"}));
  // The command value carries its own quotes around the program and around %1, since either path
  // may contain spaces; the Icon value above is the bare path.
  EXPECT_EQ(runs[2].arguments,
            (std::vector<std::string>{"add", key + "\\command", "/ve", "/d",
                                      "\"C:\\Program Files\\Vantler's\\vantlerhub.exe\" --send \"%1\"", "/f"}));
  EXPECT_EQ(runs[3].arguments[1], "HKCU\\Software\\Classes\\Directory\\shell\\VantlerApp");
  EXPECT_EQ(runs[5].arguments[1], "HKCU\\Software\\Classes\\Directory\\shell\\VantlerApp\\command");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(runs[i].program, "reg.exe");
  EXPECT_EQ(runs[6].program, "powershell.exe");
  EXPECT_EQ(runs[6].arguments.size(), 6u);
  EXPECT_EQ(runs[6].arguments[4], "-Command");
  // Straight and typographic single quotes both doubled: none ends a string early.
  EXPECT_EQ(
      send_to_script("C:\\a'b\u2019c.exe", "Send \u2018x\u201B"),
      "$d=[Environment]::GetFolderPath('SendTo'); "
      "$s=(New-Object -ComObject WScript.Shell).CreateShortcut((Join-Path $d 'Vantler.lnk')); "
      "$s.TargetPath='C:\\a''b\u2019\u2019c.exe'; $s.Arguments='--send'; "
      "$s.IconLocation='C:\\a''b\u2019\u2019c.exe,0'; $s.Description='Send \u2018\u2018x\u201B\u201B'; $s.Save()");
}

// The real entries: they validate, a second run with the same executable and
// label writes nothing, and a launch through GIO hands every path over as it is.
TEST(ExplorerIntegration, LinuxEntriesValidateAndLaunchWithThePaths) {
  testing::TempDir dir;
  // Sends the entries into the temporary directory instead of the user's own applications folder;
  // it has to be set before the registration.
  ScopedEnv data_home("XDG_DATA_HOME", (dir / "share").string());
  const auto bin = dir / "bin dir";
  std::filesystem::create_directories(bin);
  // The space in the folder and the dollar sign in the name are characters a desktop entry's Exec
  // line must quote or escape.
  const auto exe = bin / "vantler$hub";
  const auto record = dir / "args.txt";
  {
    // The fake program writes its arguments to the record file, one per line. The block closes the
    // stream before the launch, because Linux refuses to execute a file that is still open for
    // writing.
    std::ofstream script(exe);
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string() << "'\n";
  }
  ::chmod(exe.c_str(), 0755);
  const auto entry = dir / "share" / "applications" / "vantlerhub-send.desktop";
  const auto sendto = dir / "share" / "Thunar" / "sendto" / "vantlerhub-send.desktop";
  // No writer is passed here, so the default one writes real files.
  register_explorer_integration(exe, dir / "data", "Send with Vantler");
  ASSERT_TRUE(std::filesystem::exists(entry));
  EXPECT_EQ(*platform::read_file_contents(sendto), *platform::read_file_contents(entry));
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "shell-integration.txt"));

  auto valid = platform::run_process({.program = "desktop-file-validate", .arguments = {entry.string()}});
  ASSERT_TRUE(valid);
  EXPECT_TRUE(valid->succeeded()) << valid->out << valid->err;

  const auto before = std::filesystem::last_write_time(entry);
  // With one copy deleted, a second run that wrote anything would bring it back; the unchanged
  // time of the other copy shows the same for that file.
  std::filesystem::remove(sendto);
  register_explorer_integration(exe, dir / "data", "Send with Vantler");
  EXPECT_FALSE(std::filesystem::exists(sendto));  // unchanged: nothing written
  EXPECT_EQ(std::filesystem::last_write_time(entry), before);

  // A space, a double quote, a dollar sign and a percent sign each mean something in an Exec line
  // or a shell, so a missing escape would change the path.
  const std::vector<std::string> paths = {(dir / "a b.txt").string(), (dir / "q\"x").string(), (dir / "$HOME").string(),
                                          (dir / "100%").string()};
  for (const auto& p : paths) std::ofstream(p) << "x";
  std::vector<std::string> args = {"launch", entry.string()};
  args.insert(args.end(), paths.begin(), paths.end());
  auto launched = platform::run_process({.program = "gio", .arguments = args});
  ASSERT_TRUE(launched);
  ASSERT_TRUE(launched->succeeded()) << launched->err;
  std::string expected = "--send\n";
  for (const auto& p : paths) expected += p + "\n";
  std::optional<std::string> got;
  // The launch can return before the script has finished, so the record is polled up to 100 times,
  // 20 ms apart, about two seconds. Comparing the whole text also waits out a half-written file.
  for (int i = 0; i < 100 && (!got || *got != expected); ++i) {
    auto text = platform::read_file_contents(record);
    if (text) got = *text;
    if (!got || *got != expected) ::usleep(20'000);
  }
  EXPECT_EQ(got.value_or(""), expected);
}

}  // namespace
}  // namespace vhb::shell
