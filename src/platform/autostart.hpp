#pragma once
// Starting the program when the user signs in. On Linux the entry is an XDG
// autostart file named after the application identifier,
// $XDG_CONFIG_HOME/autostart/com.marrowfieldlabs.vantler.desktop (else
// ~/.config/autostart/), whose Exec line starts the executable with
// "--minimized". Earlier versions wrote vantlerhub.desktop: it is read
// when the new file is missing and goes whenever the entry is written or
// removed. On Windows it is one value of the per-user Run key, written
// and read by reg.exe; that side is kept here as pure functions (argument
// lists, quoting, the parser of reg.exe's answer) so that it is tested on
// every build.
//
// The install, query and remove operations touch the disk: call them on a
// worker pool, never on the network thread.
#include <boost/system/result.hpp>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "rt/app_identifier.hpp"

namespace vhb::platform {

inline constexpr std::string_view kAutostartArgument = "--minimized";

// ---- Linux: the XDG autostart file -------------------------------------------

inline constexpr std::string_view kAutostartFileName = "com.marrowfieldlabs.vantler.desktop";
static_assert(kAutostartFileName.starts_with(rt::kAppIdentifier) &&
              kAutostartFileName.size() == rt::kAppIdentifier.size() + 8);
inline constexpr std::string_view kLegacyAutostartFileName = "vantlerhub.desktop";

// $XDG_CONFIG_HOME/autostart/<kAutostartFileName> when XDG_CONFIG_HOME is set
// and absolute, else $HOME/.config/autostart/<kAutostartFileName>.
std::filesystem::path autostart_file_path();

// One argument in the Exec value's form: "%" doubled; quoted, with `"`, `$`,
// "`" and "\" escaped, when it holds a reserved character; then the desktop
// file's string escapes ("\\", "\n", "\t", "\r").
std::string desktop_exec_argument(std::string_view argument);
// The Exec value's arguments, undoing all of the above; none when the value is malformed.
std::optional<std::vector<std::string>> desktop_exec_arguments(std::string_view exec_value);
// A desktop file's string value: "\\", "\n", "\t" and "\r" escaped.
std::string desktop_string_value(std::string_view text);
// The whole autostart file for `executable`.
std::string autostart_desktop_entry(const std::filesystem::path& executable);
// The Exec value of the [Desktop Entry] group; none without one or with Hidden=true.
std::optional<std::string> desktop_entry_exec(std::string_view file_text);

// Writes the file atomically, replacing an entry of another copy of the program.
boost::system::result<void, std::error_code> install_autostart_entry(const std::filesystem::path& executable);
// Deletes the file; a missing file is success.
boost::system::result<void, std::error_code> remove_autostart_entry();
// The entry's Exec value; none when the file is missing, unreadable, or hidden.
std::optional<std::string> query_autostart_entry();
// Whether the entry starts `executable`: its first argument, unquoted, is the path.
bool autostart_entry_matches(const std::filesystem::path& executable);

// ---- Windows: the Run key through reg.exe ------------------------------------

inline constexpr std::string_view kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValueName = "VantlerHub";

// Unchanged without a space, a tab or a double quote; else each `"` becomes
// `\"` and the whole is enclosed in double quotes (backslashes stay single).
std::string quote_argument(std::string_view text);
// The quoted executable and arguments joined by single spaces.
std::string command_line_text(std::string_view executable, std::span<const std::string> arguments);

std::vector<std::string> reg_query_arguments();
std::vector<std::string> reg_delete_arguments();
std::vector<std::string> reg_add_arguments(std::string_view data);
// The data of the first line of reg.exe's query output that starts (after
// leading white space) with the value name: the text after its first
// "REG_SZ", trimmed; none when that line has no "REG_SZ" or no line matches.
std::optional<std::string> parse_reg_query_output(std::string_view output);
// The Run value's match: the data holds the path text (a substring, case-sensitive).
bool run_value_matches(std::string_view data, std::string_view executable);

}  // namespace vhb::platform
