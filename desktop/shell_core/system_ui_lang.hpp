#pragma once
// The language the user's system prefers for its interface, when the user
// has chosen none: the first preferred language that is one of the twelve,
// else English.
#include <string>
#include <string_view>
#include <vector>

#include "shell_core/ui_lang.hpp"

namespace vhb::shell {

// The user's preferred interface languages, most preferred first, as the
// environment gives them: each entry of LANGUAGE (a colon-separated list),
// then LC_ALL, LC_MESSAGES and LANG; empty values are left out.
std::vector<std::string> preferred_ui_languages();

// The first of `preferred` that ui_lang_from_tag maps; English when none does.
UiLang first_supported_ui_lang(const std::vector<std::string>& preferred);

// first_supported_ui_lang(preferred_ui_languages()). Never fails.
UiLang system_ui_lang();

}  // namespace vhb::shell
