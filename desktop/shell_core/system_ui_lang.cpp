/*
 * Turns the locale environment variables into an ordered list of language tags and picks the first
 * one ui_lang_from_tag maps, reading the environment afresh on each call.
 */
#include "shell_core/system_ui_lang.hpp"

#include <cstdlib>

namespace vhb::shell {

namespace {

// Unset and empty come out alike. A set value is viewed in place, so callers copy what they keep.
std::string_view env_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool is_c_locale(std::string_view locale) {
  return locale == "C" || locale == "POSIX" || locale.starts_with("C.") || locale.starts_with("C@");
}

}  // namespace

std::vector<std::string> preferred_ui_languages() {
  std::string_view locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = env_value(name);
    if (!locale.empty()) break;
  }
  if (locale.empty() || is_c_locale(locale)) return {};
  std::vector<std::string> out;
  std::string_view list = env_value("LANGUAGE");
  while (!list.empty()) {
    const auto colon = list.find(':');
    // A colon at position 0 marks an empty entry: ":de::ko" yields "de" and "ko", and without a
    // colon the whole rest is taken.
    if (colon != 0) out.emplace_back(list.substr(0, colon));
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
  }
  if (out.empty()) out.emplace_back(locale);
  return out;
}

UiLang first_supported_ui_lang(const std::vector<std::string>& preferred) {
  for (const auto& tag : preferred)
    if (auto lang = ui_lang_from_tag(tag)) return *lang;
  return kUiLangEnglish;
}

UiLang system_ui_lang() { return first_supported_ui_lang(preferred_ui_languages()); }

}  // namespace vhb::shell
