/*
 * Pins how a language is chosen and held: by exact code, by locale tag, from a list of preferred
 * languages, and from the environment variables. Expected languages appear as table indexes in the
 * first tests and as codes in the later ones. Two pieces of process-wide state are touched, the
 * current language and the environment, so the tests that change them put English back or set the
 * variables through a scoped object for each case.
 */
#include "shell_core/ui_lang.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell_core/system_ui_lang.hpp"
#include "testing/scoped_env.hpp"

namespace vhb::shell {
namespace {

// An empty optional means that the text selects no language, which is different from selecting
// English: the fallback belongs to the callers.
struct LangCase {
  std::string text;
  std::optional<UiLang> lang;
};

TEST(UiLang, CodesAreExactAndInTableOrder) {
  // Walks the table both ways, so code to index and index to code must agree for each language.
  for (std::size_t i = 0; i < kUiLangCodes.size(); ++i) {
    EXPECT_EQ(ui_lang_from_code(kUiLangCodes[i]), UiLang(i));
    EXPECT_EQ(ui_lang_code(UiLang(i)), kUiLangCodes[i]);
  }
  // The match is byte for byte: another case, an underscore, a leading space or a bare "zh" or
  // "pt" is refused here, although ui_lang_from_tag accepts several of these forms.
  const std::vector<LangCase> cases = {{"zh-CN", 3},
                                       {"zh-cn", std::nullopt},
                                       {"zh_CN", std::nullopt},
                                       {"in", std::nullopt},
                                       {"id", 11},
                                       {"pt-BR", 6},
                                       {"pt", std::nullopt},
                                       {"PT-BR", std::nullopt},
                                       {"", std::nullopt},
                                       {" en", std::nullopt},
                                       {"zh", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ui_lang_from_code(c.text), c.lang) << c.text;
}

TEST(UiLang, TagsSelectByTheirPrimarySubtag) {
  // "zh_TW.UTF-8" is split into zh, tw, utf and 8, and tw selects index 4; "zh-SG" has no such
  // subtag and gets 3. "pt-PT" gets the one Portuguese row, 6. "fil-PH" must not be cut down to
  // "fi", and "C" and "POSIX" fail because their primary subtag is not two letters long.
  const std::vector<LangCase> cases = {{"zh_Hant_TW", 4},
                                       {"zh-HK", 4},
                                       {"zh-MO", 4},
                                       {"zh-Hans-CN", 3},
                                       {"zh", 3},
                                       {"zh-SG", 3},
                                       {"zh_TW.UTF-8", 4},
                                       {"pt-PT", 6},
                                       {"pt_BR", 6},
                                       {"EN-us", 1},
                                       {"in-ID", 11},
                                       {"id_ID", 11},
                                       {"fil-PH", std::nullopt},
                                       {"f", std::nullopt},
                                       {"", std::nullopt},
                                       {"de.UTF-8", 7},
                                       {"fr_FR@euro", 8},
                                       {"ko-KR", 0},
                                       {"ja_JP", 2},
                                       {"es-419", 5},
                                       {"ru", 9},
                                       {"vi-VN", 10},
                                       {"nl-NL", std::nullopt},
                                       {"C", std::nullopt},
                                       {"POSIX", std::nullopt},
                                       {"C.UTF-8", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ui_lang_from_tag(c.text), c.lang) << c.text;
}

// The first expectation needs the language untouched, so whatever else in this process sets it has
// to restore English, as this test does at its end.
TEST(UiLang, CurrentIsEnglishUntilSetAndPicksTheShellTextRow) {
  EXPECT_EQ(current_ui_lang(), kUiLangEnglish);
  EXPECT_EQ(shell_text(current_ui_lang()).find_title, "Find my device");
  set_current_ui_lang(kUiLangKorean);
  EXPECT_EQ(shell_text(current_ui_lang()).send_with, "Vantler로 보내기");
  // 200 fits the one-byte index type but lies beyond the last row, 11, so the Korean set before
  // must remain.
  set_current_ui_lang(200);  // not a language: ignored
  EXPECT_EQ(current_ui_lang(), kUiLangKorean);
  set_current_ui_lang(kUiLangEnglish);
  EXPECT_EQ(shell_text(kUiLangEnglish).send_with, "Send with Vantler");
  EXPECT_EQ(shell_text(8).autostart, "Lancer \u00e0 l\u2019ouverture de session");
}

// The code is compared rather than the index, so a failure prints a readable language.
struct PreferredCase {
  std::vector<std::string> preferred;
  std::string_view code;
};

// Entries are tried in order and unsupported ones are skipped: {"nl-NL", "de-DE"} gives "de". A
// list with no supported entry, or an empty one, ends at English.
TEST(SystemUiLang, FirstSupportedPreferredLanguageElseEnglish) {
  const std::vector<PreferredCase> cases = {
      {{"fr-CA", "en-US"}, "fr"},  {{"zh-Hant-HK"}, "zh-TW"},   {{"zh-Hans-CN"}, "zh-CN"}, {{"zh-SG"}, "zh-CN"},
      {{"pt-PT"}, "pt-BR"},        {{"nl-NL", "de-DE"}, "de"},  {{"nl-NL"}, "en"},         {{}, "en"},
      {{"fil-PH", "ko-KR"}, "ko"}, {{"C", "ja_JP.UTF-8"}, "ja"}};
  for (const auto& c : cases) EXPECT_EQ(ui_lang_code(first_supported_ui_lang(c.preferred)), c.code);
}

// gettext's rule: the locale is the first of LC_ALL, LC_MESSAGES and LANG
// that is set; the C locale means untranslated, whatever LANGUAGE says;
// otherwise LANGUAGE's list wins over the locale.
TEST(SystemUiLang, ReadsTheEnvironmentByGettextsRule) {
  // An empty optional stands for a variable that is not set, while "" is one that is set but
  // empty; the rule treats the two alike, and the table has cases for both.
  struct Case {
    const char* name;
    std::optional<std::string> language, all, messages, lang;
    std::vector<std::string> preferred;
    std::string_view code;
  };
  // In the list case LC_MESSAGES beats LANG for the locale, and LANGUAGE then beats both.
  // "nl:xx::vi_VN" loses its empty entry and keeps the two unsupported ones, so the preferred list
  // has three entries and the choice falls on "vi".
  const std::vector<Case> cases = {
      {"LANG alone", std::nullopt, std::nullopt, std::nullopt, "de_DE.UTF-8", {"de_DE.UTF-8"}, "de"},
      {"LC_MESSAGES over LANG", std::nullopt, std::nullopt, "fr_FR.UTF-8", "de_DE.UTF-8", {"fr_FR.UTF-8"}, "fr"},
      {"LC_MESSAGES=C over LANG", std::nullopt, std::nullopt, "C", "de_DE.UTF-8", {}, "en"},
      {"LC_ALL over both", std::nullopt, "ja_JP.UTF-8", "C", "de_DE.UTF-8", {"ja_JP.UTF-8"}, "ja"},
      {"an empty LC_ALL is unset", std::nullopt, "", std::nullopt, "ko_KR.UTF-8", {"ko_KR.UTF-8"}, "ko"},
      {"LANGUAGE over the locale", "en", std::nullopt, std::nullopt, "de_DE.UTF-8", {"en"}, "en"},
      {"LANGUAGE's list in order",
       "nl:xx::vi_VN",
       std::nullopt,
       "de_DE.UTF-8",
       "ko_KR.UTF-8",
       {"nl", "xx", "vi_VN"},
       "vi"},
      {"LANGUAGE of nothing we have: English", "nl", std::nullopt, std::nullopt, "de_DE.UTF-8", {"nl"}, "en"},
      {"LANGUAGE is ignored in the C locale", "de", std::nullopt, std::nullopt, "C.UTF-8", {}, "en"},
      {"LANGUAGE is ignored without a locale", "de", std::nullopt, std::nullopt, std::nullopt, {}, "en"},
      {"an empty LANGUAGE is unset", "", std::nullopt, std::nullopt, "pt_BR.UTF-8", {"pt_BR.UTF-8"}, "pt-BR"},
      {"POSIX", std::nullopt, "POSIX", std::nullopt, "de_DE", {}, "en"},
  };
  for (const auto& c : cases) {
    // All four variables are given for each case, since one left over from the machine running the
    // test could change the outcome. The scoped objects live for one pass of the loop.
    testing::ScopedEnv language("LANGUAGE", c.language), all("LC_ALL", c.all), messages("LC_MESSAGES", c.messages),
        lang("LANG", c.lang);
    // The list and the language picked from it are checked separately, so a failure shows whether
    // reading the environment or choosing went wrong.
    EXPECT_EQ(preferred_ui_languages(), c.preferred) << c.name;
    EXPECT_EQ(ui_lang_code(system_ui_lang()), c.code) << c.name;
  }
}

}  // namespace
}  // namespace vhb::shell
