#pragma once
// The desktop commands of the shell's preferences and UI language, each a
// plain function from the command's named arguments to its reply.
#include <filesystem>
#include <functional>

#include "shell_core/command_args.hpp"
#include "shell_core/global_shortcut.hpp"
#include "shell_core/shell_state.hpp"
#include "shell_core/ui_lang.hpp"

namespace vhb::shell {

inline constexpr std::string_view kUiLangFileName = "ui-lang";

// set_ui_lang {lang}: an exact code becomes the current language and is
// written to <data_dir>/ui-lang (a failed write is only logged); when it
// differs from the language before, `language_changed` runs with it (the
// desktop starts the Explorer registration there, on a thread of its own).
// An unknown code fails with "unknown language: " and the code.
CommandReply set_ui_lang(const nlohmann::json& args, const std::filesystem::path& data_dir,
                         const std::function<void(UiLang)>& language_changed);

// The language of <data_dir>/ui-lang (white space around it trimmed), if it names one.
std::optional<UiLang> read_ui_lang_file(const std::filesystem::path& data_dir);

// The language the desktop starts in: the remembered one, else the system's.
UiLang startup_ui_lang(const std::filesystem::path& data_dir);

// shell_prefs {}: the ShellPrefsView of the current preferences.
CommandReply shell_prefs(const Shell& shell);

// set_shell_prefs {prefs}: checks and registers the shortcut when it
// changed, writes desktop-shell.json, replaces the preferences, asks for a
// tray rebuild when lang changed; replies with the view.
CommandReply set_shell_prefs(const nlohmann::json& args, Shell& shell, GlobalShortcutService& shortcuts,
                             const std::function<void()>& schedule_tray_rebuild);

}  // namespace vhb::shell
