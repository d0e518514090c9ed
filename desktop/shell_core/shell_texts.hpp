#pragma once
// The texts the shell shows outside the web interface (tray menu, tooltip,
// desktop notifications), 27 keys in the twelve languages. The tray's
// "open", "autostart" and "quit" are the ShellText rows of ui_lang.hpp.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell_core/ui_lang.hpp"

namespace vhb::shell {

inline constexpr std::size_t kShellTextKeyCount = 27;
extern const std::array<std::string_view, kShellTextKeyCount> kShellTextKeys;

// The language a code names: its exact entry, else what ui_lang_from_tag
// reads from it ("pt_BR", "EN"), else English.
UiLang resolve_ui_lang(std::string_view code);

// The text of `key` in the language of `code`; the empty text for a key
// not in the table. Never fails.
std::string_view localized_text(std::string_view code, std::string_view key);

// Each "{name}" of the pairs, in their order, replaced by its value as plain
// text; each pair works on the result of the one before. Placeholders
// without a pair stay.
std::string fill_placeholders(std::string_view text,
                              const std::vector<std::pair<std::string_view, std::string_view>>& pairs);

}  // namespace vhb::shell
