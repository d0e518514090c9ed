#pragma once
// The twelve languages of the desktop's own texts (tray, Explorer entry,
// notifications), the same twelve the web interface offers. A language is
// held as its index, which picks table rows; its code is what files and the
// web interface carry.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vhb::shell {

using UiLang = std::uint8_t;

inline constexpr std::size_t kUiLangCount = 12;
inline constexpr UiLang kUiLangKorean = 0;
inline constexpr UiLang kUiLangEnglish = 1;

// Codes by index: "ko" 0, "en" 1, "ja" 2, "zh-CN" 3, "zh-TW" 4, "es" 5,
// "pt-BR" 6, "de" 7, "fr" 8, "ru" 9, "vi" 10, "id" 11.
inline constexpr std::array<std::string_view, kUiLangCount> kUiLangCodes = {
    "ko", "en", "ja", "zh-CN", "zh-TW", "es", "pt-BR", "de", "fr", "ru", "vi", "id"};

inline std::string_view ui_lang_code(UiLang lang) { return kUiLangCodes[lang < kUiLangCount ? lang : kUiLangEnglish]; }

// The language whose code equals `code` byte for byte (no case folding, no trimming).
std::optional<UiLang> ui_lang_from_code(std::string_view code);

// The language a locale tag as a system or a browser writes it selects
// ("zh_Hant_TW", "de.UTF-8", "fr_FR@euro", "EN-us"), from its two-letter
// primary subtag; none for any other primary subtag.
std::optional<UiLang> ui_lang_from_tag(std::string_view tag);

// The process-wide language of the shell texts, English until start-up or
// set_ui_lang changes it. One byte: readers take it without a lock.
UiLang current_ui_lang();
void set_current_ui_lang(UiLang lang);

// The shell's native texts of one language, in table order.
struct ShellText {
  std::string_view open;        // tray item that shows the window
  std::string_view autostart;   // tray item for starting at sign-in
  std::string_view quit;        // tray item
  std::string_view send_with;   // label of the Explorer entries
  std::string_view find_title;  // the find-device notice
  std::string_view find_body;
  std::string_view new_notification;  // mirrored notification without a body; "{device}" is the sender's name
};

const ShellText& shell_text(UiLang lang);

}  // namespace vhb::shell
