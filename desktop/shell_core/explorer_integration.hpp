#pragma once
// The file manager's "send with" entries: on Windows a context-menu entry
// for every file and folder (reg.exe) and a Send To shortcut (PowerShell);
// on Linux a hidden desktop entry for files and folders, also offered in
// Thunar's Send To menu. Both start the program with "--send" and the
// paths. A marker file in the data directory records the last registration
// that fully succeeded; a registration for the same executable and label
// does nothing.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rt/worker_pool.hpp"
#include "shell_core/ui_lang.hpp"

namespace vhb::shell {

inline constexpr std::string_view kExplorerMarkerFileName = "shell-integration.txt";
inline constexpr std::string_view kSendEntryFileName = "vantlerhub-send.desktop";

// exe, label and "1", joined by line feeds.
std::string explorer_marker_text(std::string_view exe, std::string_view label);

// Writes the entries for exe and label; true when every step succeeded.
using ExplorerEntryWriter = std::function<bool(const std::string& exe, const std::string& label)>;

// Does nothing when the marker holds exactly this registration; otherwise
// writes the entries and, when all succeeded, the marker; otherwise logs
// "could not register all Explorer integration entries" and leaves the
// marker, so that the next start tries again. Blocks while programs run:
// call it on a worker.
void register_explorer_integration(const std::filesystem::path& executable, const std::filesystem::path& data_dir,
                                   std::string_view label, const ExplorerEntryWriter& write_entries);

// The same with this platform's entries.
void register_explorer_integration(const std::filesystem::path& executable, const std::filesystem::path& data_dir,
                                   std::string_view label);

// register_explorer_integration on one of `workers` (the shell's, joined at
// quit) with the label of `lang`; returns at once.
void start_explorer_registration(const rt::WorkerPool& workers, std::filesystem::path executable,
                                 std::filesystem::path data_dir, UiLang lang);

// ---- Windows: reg.exe and the Send To shortcut -----------------------------------

struct ExternalRun {
  std::string program;
  std::vector<std::string> arguments;
};

// "\"exe\" --send \"%1\"".
std::string context_menu_command(std::string_view exe);
// The six reg.exe runs (class "*", then "Directory") and the PowerShell run, in order.
std::vector<ExternalRun> windows_registration_runs(std::string_view exe, std::string_view label);
// The Send To script, exe and label quoted for PowerShell's single-quoted strings.
std::string send_to_script(std::string_view exe, std::string_view label);

// ---- Linux: the desktop entries ---------------------------------------------------

// The hidden entry's text: Name label, Exec "exe --send %F", files and folders.
std::string send_desktop_entry(std::string_view exe, std::string_view label);
// Writes <data home>/applications/vantlerhub-send.desktop and its copy in
// Thunar/sendto/, then runs update-desktop-database on the applications folder.
bool write_linux_send_entries(const std::string& exe, const std::string& label);

}  // namespace vhb::shell
