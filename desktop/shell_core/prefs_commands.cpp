/*
 * Carries out the commands that read and change the UI language and the shell's preferences. The
 * language is held as a current value and in a small file read back at start-up; the preferences
 * are held in Shell and in their JSON file. New preferences are read, checked, registered with the
 * system and saved before they replace those in Shell, so a failure on the way leaves Shell's copy
 * as it was.
 */
#include "shell_core/prefs_commands.hpp"

#include "codec/text.hpp"
#include "log/log.hpp"
#include "platform/file_contents.hpp"
#include "platform/private_dir.hpp"
#include "shell_core/system_ui_lang.hpp"

namespace vhb::shell {

namespace {

constexpr std::string_view kCommandsLogTarget = "vhb_desktop_lib";

boost::system::result<void, std::string> write_ui_lang_file(const std::filesystem::path& data_dir,
                                                            std::string_view code) {
  using Written = boost::system::result<void, std::string>;
  // The data directory is private like everything under it.
  if (const auto ec = platform::create_private_directories(data_dir))
    return Written(boost::system::in_place_error, ec.message());
  if (auto written = platform::write_file_contents(data_dir / kUiLangFileName, code); !written)
    return Written(boost::system::in_place_error, written.error().message());
  return {};
}

}  // namespace

CommandReply set_ui_lang(const nlohmann::json& args, const std::filesystem::path& data_dir,
                         const std::function<void(UiLang)>& language_changed) {
  auto code = read_arg<std::string>(args, "set_ui_lang", "lang");
  if (!code) return command_error(code.error());
  const auto lang = ui_lang_from_code(*code);
  if (!lang) return command_error("unknown language: " + *code);
  // Read before the change, because the callback below runs only when the language really differs.
  const UiLang previous = current_ui_lang();
  set_current_ui_lang(*lang);
  if (auto written = write_ui_lang_file(data_dir, *code); !written)
    VHB_LOG_WARN(kCommandsLogTarget, "could not remember the UI language", log::field("error", written.error()));
  if (*lang != previous && language_changed) language_changed(*lang);
  return command_reply(std::string(kNullReply));
}

std::optional<UiLang> read_ui_lang_file(const std::filesystem::path& data_dir) {
  auto text = platform::read_file_contents(data_dir / kUiLangFileName);
  if (!text) return std::nullopt;
  // Trimming lets a file that ends in a line break still name its language; an unknown code gives
  // nothing, and start-up then uses the system's language.
  return ui_lang_from_code(codec::trim_white_space(*text));
}

UiLang startup_ui_lang(const std::filesystem::path& data_dir) {
  if (auto remembered = read_ui_lang_file(data_dir)) return *remembered;
  return system_ui_lang();
}

CommandReply shell_prefs(const Shell& shell) {
  const bool active = shell.shortcut_active();
  return command_reply(shell_prefs_view(shell.prefs(), active));
}

CommandReply set_shell_prefs(const nlohmann::json& args, Shell& shell, GlobalShortcutService& shortcuts,
                             const std::function<void()>& schedule_tray_rebuild) {
  constexpr std::string_view kCommand = "set_shell_prefs";
  // The const operator[] needs an existing key, so contains() has to come first. A null under
  // "prefs" is not a missing field and goes on to the reader.
  const nlohmann::json* value = args.is_object() && args.contains("prefs") ? &args["prefs"] : nullptr;
  if (value == nullptr)
    return command_error(invalid_args_text("prefs", kCommand, codec::missing_field("prefs").message));
  // Fields the argument leaves out take their defaults, not their current values.
  auto next = read_shell_prefs_value(*value, default_shell_prefs());
  if (!next) return command_error(invalid_args_text("prefs", kCommand, next.error()));
  const ShellPrefs old = shell.prefs();
  // Checked ahead of registration, which drops the working shortcut before it looks at the new
  // text.
  if (next->shortcut_enabled) {
    if (auto checked = check_shortcut(next->shortcut); !checked) return command_error(checked.error());
  }
  // A new shortcut_target needs no registration, since on_global_shortcut reads the target at each
  // press.
  if (next->shortcut != old.shortcut || next->shortcut_enabled != old.shortcut_enabled) {
    // The failed attempt has already released the old shortcut, so the old preferences are
    // registered again; the reply carries the first error whether or not that succeeds.
    if (auto registered = register_global_shortcut(shell, shortcuts, *next); !registered) {
      (void)register_global_shortcut(shell, shortcuts, old);
      return command_error(registered.error());
    }
  }
  if (auto saved = save_shell_prefs(shell.prefs_path(), *next); !saved) return command_error(saved.error());
  // Compared here because the next line moves the contents of next away.
  const bool lang_changed = next->lang != old.lang;
  shell.replace_prefs(std::move(*next));
  if (lang_changed && schedule_tray_rebuild) schedule_tray_rebuild();
  return shell_prefs(shell);
}

}  // namespace vhb::shell
