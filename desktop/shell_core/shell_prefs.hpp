#pragma once
// The shell's own preferences (language of its texts, the global shortcut,
// which desktop notifications to show), kept in desktop-shell.json in the
// data directory and read by set_shell_prefs from the web interface.
#include <boost/system/result.hpp>
#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "codec/codec.hpp"
#include "shell_core/accelerator.hpp"

namespace vhb::shell {

inline constexpr std::string_view kShellPrefsFileName = "desktop-shell.json";

struct ShellPrefs {
  std::string lang;  // any text is kept as given; the text table resolves it
  std::string shortcut = std::string(kDefaultShortcut);
  bool shortcut_enabled = true;
  std::optional<std::string> shortcut_target;  // none: ask for the device at each press
  bool notify_received = true;
  bool notify_sent = true;
  bool notify_failed = true;
  bool notify_clipboard = true;
  bool operator==(const ShellPrefs&) const = default;
};

// Every field missing from a map or from the end of an array keeps its default.
constexpr auto codec_record(codec::tag<ShellPrefs>) {
  constexpr codec::FieldOptions d{.default_if_missing = true};
  return codec::record<ShellPrefs>("ShellPrefs", codec::RecordOptions{.positional = true, .positional_json_only = true},
                                   codec::field("lang", &ShellPrefs::lang, d),
                                   codec::field("shortcut", &ShellPrefs::shortcut, d),
                                   codec::field("shortcut_enabled", &ShellPrefs::shortcut_enabled, d),
                                   codec::field("shortcut_target", &ShellPrefs::shortcut_target, d),
                                   codec::field("notify_received", &ShellPrefs::notify_received, d),
                                   codec::field("notify_sent", &ShellPrefs::notify_sent, d),
                                   codec::field("notify_failed", &ShellPrefs::notify_failed, d),
                                   codec::field("notify_clipboard", &ShellPrefs::notify_clipboard, d));
}

// The defaults, lang being the system's language.
ShellPrefs default_shell_prefs();
ShellPrefs default_shell_prefs(std::string_view lang);

// The preferences a JSON text or tree gives over `defaults`: unknown keys
// ignored, a repeated key, a wrong type or more than eight array elements
// refused with the reader's text.
boost::system::result<ShellPrefs, std::string> read_shell_prefs(std::string_view json_text, ShellPrefs defaults);
boost::system::result<ShellPrefs, std::string> read_shell_prefs_value(const nlohmann::json& value, ShellPrefs defaults);

// The file's content: the eight keys pretty-printed, no final line break.
std::string shell_prefs_file_text(const ShellPrefs& prefs);

// The reply of shell_prefs and set_shell_prefs as JSON text: the eight keys,
// then "shortcut_active" and "notification_actions" (always true).
std::string shell_prefs_view(const ShellPrefs& prefs, bool shortcut_active);

// The preferences of the file, or the defaults when it is missing,
// unreadable or not valid (silently; the file is left as it is).
ShellPrefs load_shell_prefs(const std::filesystem::path& file);

// Creates the folder, writes <file>.json.tmp beside the file and renames it
// over the file; the failure is the system's text. A leftover temporary file
// of a failed write stays.
boost::system::result<void, std::string> save_shell_prefs(const std::filesystem::path& file, const ShellPrefs& prefs);

}  // namespace vhb::shell
