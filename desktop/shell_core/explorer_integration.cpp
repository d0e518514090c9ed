/*
 * Registers the program with the file manager, skipping the work when a marker file shows it was
 * already done for the same executable and label. start_explorer_registration posts the job to a
 * worker, where the label is looked up and register_explorer_integration compares the marker,
 * calls the entry writer and then records success. The Linux writer creates files and runs a
 * program; the Windows functions only build command lines and a script, and execute nothing
 * themselves.
 */
#include "shell_core/explorer_integration.hpp"

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <cstdlib>

#include "codec/text.hpp"
#include "log/log.hpp"
#include "platform/atomic_write.hpp"
#include "platform/autostart.hpp"
#include "platform/file_contents.hpp"
#include "platform/powershell_quote.hpp"
#include "platform/process_runner.hpp"
#include "platform/xdg_dirs.hpp"

namespace vhb::shell {

namespace {

constexpr std::string_view kExplorerLogTarget = "vhb_desktop_lib::shell";
constexpr std::string_view kRegKeyTemplate = "HKCU\\Software\\Classes\\{}\\shell\\VantlerApp";

// Reduces the outcome to true or false, dropping the error's details. The file is not restricted
// to its owner.
bool write_text(const std::filesystem::path& file, std::string_view text) {
  return platform::atomic_write(file, codec::as_bytes(text), {.owner_only = false}).has_value();
}

}  // namespace

// The marker is compared as a whole, so a moved executable, a label in another language or a
// change to this format makes the next start register again.
std::string explorer_marker_text(std::string_view exe, std::string_view label) {
  return fmt::format("{}\n{}\n1", exe, label);
}

void register_explorer_integration(const std::filesystem::path& executable, const std::filesystem::path& data_dir,
                                   std::string_view label, const ExplorerEntryWriter& write_entries) {
  const std::string exe = codec::utf8_lossy(executable.native());
  const auto marker = data_dir / kExplorerMarkerFileName;
  const std::string expected = explorer_marker_text(exe, label);
  // A missing or unreadable marker counts as not registered.
  if (auto current = platform::read_file_contents(marker); current && *current == expected) return;
  // The marker must come after the entries; written earlier, it would make later starts skip a
  // failed registration. Its own write result is ignored, since a failure there only repeats the
  // registration next time.
  if (write_entries(exe, std::string(label))) {
    (void)write_text(marker, expected);
    return;
  }
  VHB_LOG_WARN(kExplorerLogTarget, "could not register all Explorer integration entries");
}

void register_explorer_integration(const std::filesystem::path& executable, const std::filesystem::path& data_dir,
                                   std::string_view label) {
  register_explorer_integration(executable, data_dir, label, write_linux_send_entries);
}

void start_explorer_registration(const rt::WorkerPool& workers, std::filesystem::path executable,
                                 std::filesystem::path data_dir, UiLang lang) {
  // The task owns its copies of both paths because it can run after this function has returned.
  boost::asio::post(workers.executor(), [executable = std::move(executable), data_dir = std::move(data_dir), lang] {
    register_explorer_integration(executable, data_dir, shell_text(lang).send_with);
  });
}

// The quotes keep paths with spaces together as one argument. Explorer replaces %1 with the chosen
// item.
std::string context_menu_command(std::string_view exe) { return fmt::format("\"{}\" --send \"%1\"", exe); }

// The template supplies the surrounding single quotes, so both values are quoted before insertion.
// exe appears twice, as the target and as the source of the icon at index 0.
std::string send_to_script(std::string_view exe, std::string_view label) {
  const std::string e = platform::quote_for_powershell(exe);
  const std::string l = platform::quote_for_powershell(label);
  return fmt::format(
      "$d=[Environment]::GetFolderPath('SendTo'); "
      "$s=(New-Object -ComObject WScript.Shell).CreateShortcut((Join-Path $d 'Vantler.lnk')); "
      "$s.TargetPath='{0}'; $s.Arguments='--send'; $s.IconLocation='{0},0'; $s.Description='{1}'; $s.Save()",
      e, l);
}

// Three runs for each of two classes plus the PowerShell run make seven. /ve sets a key's default
// value, and /f overwrites an existing one without asking, so repeating the runs is possible.
std::vector<ExternalRun> windows_registration_runs(std::string_view exe, std::string_view label) {
  std::vector<ExternalRun> runs;
  const std::string cmd = context_menu_command(exe);
  for (const char* cls : {"*", "Directory"}) {
    const std::string key = fmt::format(fmt::runtime(kRegKeyTemplate), cls);
    runs.push_back({"reg.exe", {"add", key, "/ve", "/d", std::string(label), "/f"}});
    runs.push_back({"reg.exe", {"add", key, "/v", "Icon", "/d", std::string(exe), "/f"}});
    // Explorer reads the command line from the "command" subkey, while the label and icon sit on
    // the parent key.
    runs.push_back({"reg.exe", {"add", key + "\\command", "/ve", "/d", cmd, "/f"}});
  }
  runs.push_back(
      {"powershell.exe",
       {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", send_to_script(exe, label)}});
  return runs;
}

// NoDisplay keeps the entry out of application menus, while MimeType still offers it for files and
// folders.
std::string send_desktop_entry(std::string_view exe, std::string_view label) {
  // Exec quotes the path as the autostart entry does; %F is the chosen files and folders.
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nNoDisplay=true\nMimeType=application/octet-stream;inode/directory;\n"
      "Exec={} {} %F\n",
      platform::desktop_string_value(label), platform::desktop_exec_argument(exe),
      platform::desktop_exec_argument("--send"));
}

bool write_linux_send_entries(const std::string& exe, const std::string& label) {
  const std::string entry = send_desktop_entry(exe, label);
  const auto data_home = platform::xdg_data_home().value_or(".local/share");
  const auto applications = data_home / "applications";
  bool ok = write_text(applications / kSendEntryFileName, entry);
  // The write stands before "&& ok" so that it is attempted even when the first one failed.
  ok = write_text(data_home / "Thunar" / "sendto" / kSendEntryFileName, entry) && ok;
  // Runs whatever the writes returned. Its failure makes the result false, and the caller then
  // leaves the marker unwritten.
  auto refreshed = platform::run_process({.program = "update-desktop-database", .arguments = {applications.string()}});
  return ok && refreshed && refreshed->succeeded();
}

}  // namespace vhb::shell
