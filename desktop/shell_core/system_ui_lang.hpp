#pragma once
// The language the user's system prefers for its interface, when the user
// has chosen none: the first preferred language that is one of the twelve,
// else English.
#include <string>
#include <string_view>
#include <vector>

#include "shell_core/ui_lang.hpp"

namespace vhb::shell {

// The user's preferred interface languages, most preferred first, by
// gettext's rule for messages: the locale is the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty; when it is the C (or
// POSIX) locale, or there is none, the list is empty (untranslated);
// otherwise the list is LANGUAGE's entries (colon-separated, empty ones left
// out) when it has any, else the locale itself. The same rule serves the
// shell's texts and the page (the window hands the page the result).
std::vector<std::string> preferred_ui_languages();

// The first of `preferred` that ui_lang_from_tag maps; English when none does.
UiLang first_supported_ui_lang(const std::vector<std::string>& preferred);

// first_supported_ui_lang(preferred_ui_languages()). Never fails.
UiLang system_ui_lang();

}  // namespace vhb::shell
