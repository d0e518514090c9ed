/*
 * Checks the shell's text tables against each other, and the lookup and filling that serve them.
 * Two tests walk the languages, so an empty text or a lost placeholder shows up without a case of
 * its own; the other two pin single results of localized_text and fill_placeholders. They share no
 * state and need no order.
 */
#include "shell_core/shell_texts.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vhb::shell {
namespace {

// Gathers the "{...}" pieces with their braces: "{n} files · {size}" gives "{n}" and "{size}". A
// multiset ignores order, which a translation may change, but still counts a placeholder that is
// repeated or dropped.
std::multiset<std::string> placeholders(std::string_view text) {
  std::multiset<std::string> out;
  for (auto open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    const auto close = text.find('}', open);
    // With no closing brace after this one, no later opening brace can have one either.
    if (close == std::string_view::npos) break;
    out.emplace(text.substr(open, close - open + 1));
  }
  return out;
}

TEST(ShellTexts, EveryLanguageHasEveryKeyWithTheEnglishPlaceholders) {
  for (const auto code : kUiLangCodes) {
    for (const auto key : kShellTextKeys) {
      const auto text = localized_text(code, key);
      EXPECT_FALSE(text.empty()) << code << " " << key;
      EXPECT_EQ(placeholders(text), placeholders(localized_text("en", key))) << code << " " << key;
    }
    for (const auto key : {"open", "tooltipN"})
      EXPECT_NE(localized_text(code, key).find("Vantler"), std::string_view::npos) << code << " " << key;
  }
}

TEST(ShellTexts, TheTrayRowsAreTheShellTextRows) {
  for (std::size_t i = 0; i < kUiLangCount; ++i) {
    const auto code = kUiLangCodes[i];
    EXPECT_EQ(localized_text(code, "open"), shell_text(UiLang(i)).open);
    EXPECT_EQ(localized_text(code, "autostart"), shell_text(UiLang(i)).autostart);
    EXPECT_EQ(localized_text(code, "quit"), shell_text(UiLang(i)).quit);
  }
}

struct LookupCase {
  std::string_view code;
  std::string_view key;
  std::string_view text;
};

TEST(ShellTexts, LookupResolvesTheCodeThenTheTagThenEnglish) {
  // An unknown language falls back to English, but an unknown key gives an empty text in whatever
  // language, English included.
  const LookupCase cases[] = {
      {"ko", "quit", "종료"},
      {"EN", "quit", "Quit"},
      {"xx", "quit", "Quit"},
      {"", "history", "Transfer history"},
      {"pt_BR", "actOpen", "Abrir"},
      {"zh-Hant", "failed", "傳輸失敗"},
      {"en-US", "sendFiles", "Send files\u2026"},
      {"ko", "nFiles", "파일 {n}개 · {size}"},
      {"en", "tooltipN", "Vantler Hub \u00b7 {n} connected"},
      {"ko", "testBody", "전송이 끝나면 이렇게 알려 드립니다."},
      {"ko", "close", ""},
      {"en", "close", ""},
      {"en", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(localized_text(c.code, c.key), c.text) << c.code << " " << c.key;
}

TEST(ShellTexts, FillPlaceholdersReplacesInOrderAsPlainText) {
  EXPECT_EQ(fill_placeholders("{n} files · {size}", {{"n", "3"}, {"size", "1.5 MB"}}), "3 files · 1.5 MB");
  EXPECT_EQ(fill_placeholders("Sent to {name}", {{"name", "{size} {n}"}}), "Sent to {size} {n}");
  EXPECT_EQ(fill_placeholders("{n} and {n}", {{"n", "2"}}), "2 and 2");
  EXPECT_EQ(fill_placeholders("{a} {b}", {{"a", "{b}"}, {"b", "x"}}), "x x");  // each pair sees the last result
  EXPECT_EQ(fill_placeholders("{name} left", {}), "{name} left");
}

}  // namespace
}  // namespace vhb::shell
