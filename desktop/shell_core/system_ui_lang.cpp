#include "shell_core/system_ui_lang.hpp"

#include <cstdlib>

namespace vhb::shell {

std::vector<std::string> preferred_ui_languages() {
  std::vector<std::string> out;
  auto add = [&out](std::string_view value) {
    if (!value.empty()) out.emplace_back(value);
  };
  if (const char* language = std::getenv("LANGUAGE")) {
    std::string_view list = language;
    while (!list.empty()) {
      const auto colon = list.find(':');
      add(list.substr(0, colon));
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* value = std::getenv(name)) add(value);
  return out;
}

UiLang first_supported_ui_lang(const std::vector<std::string>& preferred) {
  for (const auto& tag : preferred)
    if (auto lang = ui_lang_from_tag(tag)) return *lang;
  return kUiLangEnglish;
}

UiLang system_ui_lang() { return first_supported_ui_lang(preferred_ui_languages()); }

}  // namespace vhb::shell
