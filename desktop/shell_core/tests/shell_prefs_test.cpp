/*
 * Checks the shell preferences on their way between JSON text, memory and disk. Reading lays the
 * given fields over a set of defaults, and a text that does not fit is refused as a whole. Writing
 * has two forms, the indented file text and the compact view that adds two state fields. The file
 * tests join both ends: what is saved loads back equal, and a file that cannot be read as
 * preferences gives the defaults.
 */
#include "shell_core/shell_prefs.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_contents.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::shell {
namespace {

// States an expected value as the English defaults plus the one change under test, so the cases
// need not repeat the other fields.
ShellPrefs with(auto change) {
  ShellPrefs p = default_shell_prefs("en");
  change(p);
  return p;
}

struct ReadCase {
  std::string text;
  std::optional<ShellPrefs> prefs;  // none: refused
  // Looked for anywhere in the error. Left empty, as for the cut-off JSON, it matches any message,
  // and only the refusal itself counts.
  std::string error_part = {};
};

TEST(ShellPrefs, ReadsOverTheDefaults) {
  // Unknown keys such as "theme" are skipped, and an unknown language is kept as text. A null
  // target equals the default, while an empty string is a value of its own.
  const ShellPrefs d = default_shell_prefs("en");
  const std::vector<ReadCase> cases = {
      {R"({})", d},
      {R"({"notify_sent": false})", with([](ShellPrefs& p) { p.notify_sent = false; })},
      {R"({"notify_sent": false, "theme": "dark"})", with([](ShellPrefs& p) { p.notify_sent = false; })},
      {R"({"lang": "ko"})", with([](ShellPrefs& p) { p.lang = "ko"; })},
      {R"({"lang": "xx-YY"})", with([](ShellPrefs& p) { p.lang = "xx-YY"; })},
      {R"({"shortcut_target": null})", d},
      {R"({"shortcut_target": ""})", with([](ShellPrefs& p) { p.shortcut_target = ""; })},
      {R"({"shortcut_target": "ABCDE-FGHIJ"})", with([](ShellPrefs& p) { p.shortcut_target = "ABCDE-FGHIJ"; })},
      {R"(["ja", "Alt+Space", false])", with([](ShellPrefs& p) {
         // An array fills the fields by position in the file's key order. Three items set the
         // first three, and the other five keep their defaults.
         p.lang = "ja";
         p.shortcut = "Alt+Space";
         p.shortcut_enabled = false;
       })},
      {R"(["ko","Ctrl+B",true,null,false,false,false,false])", with([](ShellPrefs& p) {
         // Eight items are the full length: the null is the target, and the four false values are
         // the notification switches. The next case has a ninth and is refused.
         p.lang = "ko";
         p.shortcut = "Ctrl+B";
         p.notify_received = p.notify_sent = p.notify_failed = p.notify_clipboard = false;
       })},
      {R"(["ko","Ctrl+B",true,null,false,false,false,false,true])", std::nullopt, "invalid length 9"},
      {R"({"lang": "ko", "lang": "en"})", std::nullopt, "duplicate field `lang`"},
      {R"({"notify_sent": "no"})", std::nullopt, "invalid type"},
      {R"({"shortcut": 5})", std::nullopt, "invalid type"},
      {R"("prefs")", std::nullopt, "struct ShellPrefs"},
      {R"(7)", std::nullopt, "struct ShellPrefs"},
      {R"({"lang": )", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto read = read_shell_prefs(c.text, d);
    if (c.prefs) {
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.prefs) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_NE(read.error().find(c.error_part), std::string::npos) << c.text << ": " << read.error();
    }
  }
}

// default_shell_prefs without an argument asks the environment, so each case sets the variables it
// reads and expects the same result as naming the code directly.
TEST(ShellPrefs, TheDefaultLanguageIsTheSystems) {
  struct Case {
    const char* language;
    const char* lang;
    std::string_view code;
  };
  // LANGUAGE counts only beside a locale that is not C (gettext's rule).
  const Case cases[] = {{"pt_BR", "en_US.UTF-8", "pt-BR"},
                        {"nl", "C.UTF-8", "en"},
                        {nullptr, "ko_KR.UTF-8", "ko"},
                        {nullptr, nullptr, "en"},
                        {"pt_BR", nullptr, "en"}};
  for (const auto& c : cases) {
    using testing::ScopedEnv;
    // A null pointer becomes no value, which stands for an unset variable, as opposed to an empty
    // one.
    auto value = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    // LC_ALL and LC_MESSAGES would override LANG, so the values of the machine running the test
    // must not get through.
    ScopedEnv language("LANGUAGE", value(c.language)), all("LC_ALL", std::nullopt),
        messages("LC_MESSAGES", std::nullopt), lang("LANG", value(c.lang));
    const ShellPrefs d = default_shell_prefs();
    EXPECT_EQ(d.lang, c.code);
    EXPECT_EQ(d, default_shell_prefs(c.code));
  }
}

// The exact text is compared, so a change in key order, indentation or the written null fails
// here.
TEST(ShellPrefs, FileTextIsPrettyWithTheEightKeysInOrder) {
  const ShellPrefs p = with([](ShellPrefs& q) { q.lang = "pt-BR"; });
  EXPECT_EQ(shell_prefs_file_text(p),
            "{\n  \"lang\": \"pt-BR\",\n  \"shortcut\": \"CommandOrControl+Shift+B\",\n  \"shortcut_enabled\": true,\n"
            "  \"shortcut_target\": null,\n  \"notify_received\": true,\n  \"notify_sent\": true,\n"
            "  \"notify_failed\": true,\n  \"notify_clipboard\": true\n}");
  // The second argument comes out as `shortcut_active`, a state that the saved file does not
  // contain.
  EXPECT_EQ(shell_prefs_view(p, false),
            R"({"lang":"pt-BR","shortcut":"CommandOrControl+Shift+B","shortcut_enabled":true,"shortcut_target":null,)"
            R"("notify_received":true,"notify_sent":true,"notify_failed":true,"notify_clipboard":true,)"
            R"("shortcut_active":false,"notification_actions":true})");
}

TEST(ShellPrefs, SaveWritesThroughATemporaryFileAndLoadReadsItBack) {
  testing::TempDir dir;
  // The "data" folder does not exist, so saving has to create it.
  const auto file = dir / "data" / "desktop-shell.json";
  const ShellPrefs p = with([](ShellPrefs& q) {
    q.lang = "ko";
    q.shortcut_target = "DEV-1";
  });
  ASSERT_TRUE(save_shell_prefs(file, p));
  EXPECT_EQ(*platform::read_file_contents(file), shell_prefs_file_text(p));
  // The temporary name is gone after a successful save, which leaves only the finished file.
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "desktop-shell.json.tmp"));
  EXPECT_EQ(load_shell_prefs(file), p);
}

TEST(ShellPrefs, AFileThatIsMissingOrNotValidGivesTheDefaults) {
  testing::TempDir dir;
  const auto file = dir / "desktop-shell.json";
  // Taken from the system's language, as loading does without a usable file, so the test does not
  // depend on the machine's locale.
  const ShellPrefs defaults = default_shell_prefs();
  EXPECT_EQ(load_shell_prefs(file), defaults);
  // Broken JSON, a wrong type, a duplicate key and text after the value: one fault discards the
  // whole file, even where "lang" could be read.
  for (const std::string text : {"{", R"({"notify_sent": 1})", R"({"lang":"ko","lang":"ko"})", "[]x"}) {
    {
      std::ofstream(file, std::ios::trunc) << text;
    }
    EXPECT_EQ(load_shell_prefs(file), defaults) << text;
    // Loading leaves the bad file as it was and does not write the defaults over it.
    EXPECT_EQ(*platform::read_file_contents(file), text);
  }
}

}  // namespace
}  // namespace vhb::shell
