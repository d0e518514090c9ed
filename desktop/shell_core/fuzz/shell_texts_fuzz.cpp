// What the shell reads from files and the web interface: desktop-shell.json,
// accelerator texts, language codes and tags, and placeholder texts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell_core/accelerator.hpp"
#include "shell_core/shell_prefs.hpp"
#include "shell_core/shell_texts.hpp"
#include "shell_core/ui_lang.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto prefs = vhb::shell::read_shell_prefs(text, vhb::shell::default_shell_prefs("en"))) {
    (void)vhb::shell::shell_prefs_file_text(*prefs);
    (void)vhb::shell::check_shortcut(prefs->shortcut);
  }
  (void)vhb::shell::check_shortcut(text);
  (void)vhb::shell::ui_lang_from_tag(text);
  (void)vhb::shell::localized_text(text, "nFiles");
  (void)vhb::shell::fill_placeholders(text, {{"n", text}, {"size", "1 MB"}});
  return 0;
}
