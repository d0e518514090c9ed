/*
 * Runs the commands behind the language and shell settings against temporary directories and an
 * in-memory shortcut service. Each command takes JSON arguments and replies with JSON text or an
 * error text, and the tests then look at its effects: the file written, the state held, the
 * shortcuts registered and the callbacks made. One fixture serves the language, which is state
 * shared by the whole process, and another the shell preferences, whose Shell belongs to the test.
 * The remaining tests cover start-up, shortcut presses, the command payload and device names.
 */
#include "shell_core/prefs_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <string>
#include <vector>

#include "platform/file_contents.hpp"
#include "shell_core/tests/recording_shortcut_service.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::shell {
namespace {

nlohmann::json args_of(std::string_view text) { return nlohmann::json::parse(text); }

class SetUiLang : public ::testing::Test {
 protected:
  // The current language outlives the fixture, so it is put back to English; otherwise the next
  // test's first change might count as no change.
  void TearDown() override { set_current_ui_lang(kUiLangEnglish); }
  testing::TempDir dir;
  std::vector<UiLang> changes;
  CommandReply run(std::string_view args) {
    // "home" does not exist yet, so a test can tell whether the command created it. The callback
    // records each language change it is told of.
    return set_ui_lang(args_of(args), dir / "home", [this](UiLang l) { changes.push_back(l); });
  }
};

TEST_F(SetUiLang, ExactCodesOnly) {
  struct Case {
    std::string args;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {R"({"lang":"pt_BR"})", "unknown language: pt_BR"},
      {R"({"lang":"PT-BR"})", "unknown language: PT-BR"},
      {R"({"lang":"pt"})", "unknown language: pt"},
      {R"({"lang":""})", "unknown language: "},
      {R"({})", "invalid args `lang` for command `set_ui_lang`: missing field `lang`"},
      {R"({"lang":3})", "invalid args `lang` for command `set_ui_lang`: "},
  };
  for (const auto& c : cases) {
    auto reply = run(c.args);
    ASSERT_FALSE(reply) << c.args;
    // A prefix is enough, because the error for a wrong JSON type goes on with the parser's own
    // words.
    EXPECT_TRUE(reply.error().starts_with(c.outcome)) << c.args << ": " << reply.error();
  }
  // A refusal leaves nothing behind: neither the language in memory, nor a file, nor a callback.
  EXPECT_EQ(current_ui_lang(), kUiLangEnglish);
  EXPECT_FALSE(std::filesystem::exists(dir / "home" / "ui-lang"));
  EXPECT_TRUE(changes.empty());
}

TEST_F(SetUiLang, WritesTheCodeAndRelabelsOnlyOnAChange) {
  auto reply = run(R"({"lang":"pt-BR"})");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "null");
  EXPECT_EQ(*platform::read_file_contents(dir / "home" / "ui-lang"), "pt-BR");
  // The data directory it had to make is its owner's alone, whatever the umask.
  EXPECT_EQ(std::filesystem::status(dir / "home").permissions(), std::filesystem::perms::owner_all);
  // UiLang is a number here: "pt-BR" is language 6.
  EXPECT_EQ(current_ui_lang(), 6);
  EXPECT_EQ(changes, std::vector<UiLang>{6});
  // With the file gone but the language already current, the same command shows the two effects
  // apart: the file is written again, the callback stays silent.
  std::filesystem::remove(dir / "home" / "ui-lang");
  ASSERT_TRUE(run(R"({"lang":"pt-BR"})"));
  EXPECT_EQ(*platform::read_file_contents(dir / "home" / "ui-lang"), "pt-BR");  // rewritten
  EXPECT_EQ(changes.size(), 1u);                                                // not registered again
  { std::ofstream(dir / "home" / "ui-lang") << "  ko\n"; }
  // Reading the file back tolerates blanks and a line end around the code.
  EXPECT_EQ(read_ui_lang_file(dir / "home"), kUiLangKorean);
}

// A data directory that cannot be created (a file stands in its place):
// the language still applies for this run.
TEST_F(SetUiLang, AnUnwritableDataDirectoryStillSucceedsForThisRun) {
  { std::ofstream(dir / "home") << "not a folder"; }
  auto reply = run(R"({"lang":"ko"})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "null");
  EXPECT_EQ(current_ui_lang(), kUiLangKorean);
  EXPECT_EQ(changes, std::vector<UiLang>{kUiLangKorean});
}

// Starts from the English defaults with their shortcut registered, as after a normal start. "data"
// is not created, so the first save has to make it.
class ShellPrefsCommands : public ::testing::Test {
 protected:
  ShellPrefsCommands() : shell(dir / "data" / "desktop-shell.json", default_shell_prefs("en")) {
    // EXPECT and not ASSERT, since a fatal assertion returns from its function and cannot be used
    // in a constructor.
    EXPECT_TRUE(register_global_shortcut(shell, service, shell.prefs()));
  }
  CommandReply set(std::string_view prefs) {
    // Wraps the given text as the `prefs` argument, so a test can also pass a value that is not an
    // object, such as "x" in quotes.
    return set_shell_prefs(args_of("{\"prefs\":" + std::string(prefs) + "}"), shell, service,
                           [this] { ++tray_rebuilds; });
  }
  nlohmann::json view() { return nlohmann::json::parse(*shell_prefs(shell)); }
  // Members are built in this order: `shell` takes its path from `dir`, which must therefore stay
  // above it.
  testing::TempDir dir;
  RecordingShortcutService service;
  Shell shell;
  int tray_rebuilds = 0;
};

TEST_F(ShellPrefsCommands, DefaultsViewWithTheShortcutActive) {
  const auto v = view();
  EXPECT_EQ(v["lang"], "en");
  EXPECT_EQ(v["shortcut"], "CommandOrControl+Shift+B");
  EXPECT_EQ(v["shortcut_active"], true);
  EXPECT_EQ(v["notification_actions"], true);
  // The service names a shortcut by its modifier sum and key: Ctrl 1 + Shift 4 gives "5+B".
  EXPECT_EQ(service.registered, (std::set<std::string>{"5+B"}));
}

TEST_F(ShellPrefsCommands, MissingFieldsTakeDefaultsNotCurrentValues) {
  ASSERT_TRUE(set(R"({"lang":"en","notify_sent":false})"));
  // The language was English before, so the tray menu needs no new labels.
  EXPECT_EQ(tray_rebuilds, 0);
  const auto calls = service.calls.size();
  auto reply = set(R"({"lang":"ko"})");
  ASSERT_TRUE(reply) << reply.error();
  // The earlier `notify_sent` of false is gone: a field left out goes back to its default, so a
  // caller must send each setting it wants to keep.
  EXPECT_EQ(shell.prefs(), default_shell_prefs("ko"));
  EXPECT_EQ(tray_rebuilds, 1);
  EXPECT_EQ(service.calls.size(), calls);  // the shortcut did not change: nothing registered
  EXPECT_EQ(*platform::read_file_contents(shell.prefs_path()), shell_prefs_file_text(default_shell_prefs("ko")));
  // The temporary file used for saving must not stay behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "desktop-shell.json.tmp"));
  EXPECT_EQ(nlohmann::json::parse(*reply)["lang"], "ko");
}

TEST_F(ShellPrefsCommands, RefusalsChangeNothing) {
  struct Case {
    std::string prefs;
    std::string error;
  };
  // "3+V" is Ctrl 1 + Alt 2 with V, the one case below that passes the check and fails only at
  // registration.
  service.held_elsewhere.insert("3+V");
  const std::vector<Case> cases = {
      {R"({"shortcut":"Shift+B"})", "add Ctrl, Alt or Win/Cmd to the shortcut"},
      {R"({"shortcut":"Ctrl+"})", "invalid shortcut: "},
      {R"({"shortcut":"Ctrl+Alt+V"})", "this shortcut is already used by another app"},
      {R"({"notify_sent":1})", "invalid args `prefs` for command `set_shell_prefs`: invalid type"},
      {R"("x")", "invalid args `prefs` for command `set_shell_prefs`: "},
  };
  // The cases share one Shell and one service, so whatever a refusal left changed would show in
  // this case or a later one.
  for (const auto& c : cases) {
    auto reply = set(c.prefs);
    ASSERT_FALSE(reply) << c.prefs;
    EXPECT_TRUE(reply.error().starts_with(c.error)) << c.prefs << ": " << reply.error();
    EXPECT_EQ(shell.prefs(), default_shell_prefs("en"));
    EXPECT_FALSE(std::filesystem::exists(shell.prefs_path()));
    // The previous shortcut is registered again after a refused registration.
    EXPECT_EQ(service.registered, (std::set<std::string>{"5+B"})) << c.prefs;
  }
  // An empty tray callback will do, as the command stops at the missing field.
  auto missing = set_shell_prefs(args_of("{}"), shell, service, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `prefs` for command `set_shell_prefs`: missing field `prefs`");
}

// At start-up a taken shortcut is no error for the caller; it shows only as an inactive shortcut
// in the state and the view.
TEST_F(ShellPrefsCommands, AStartWhoseShortcutIsTakenGoesOnWithoutOne) {
  Shell second(dir / "other.json", default_shell_prefs("en"));
  RecordingShortcutService taken;
  taken.held_elsewhere.insert("5+B");
  register_global_shortcut_at_startup(second, taken);
  EXPECT_FALSE(second.shortcut_active());
  EXPECT_EQ(nlohmann::json::parse(*shell_prefs(second))["shortcut_active"], false);
  // The counterpart: the fixture's shortcut is already registered by this program, and registering
  // it again leaves it active.
  register_global_shortcut_at_startup(shell, service);
  EXPECT_TRUE(shell.shortcut_active());
}

// "Shift+B" would be refused if it were enabled. Switched off, it is stored as written, and the
// old registration is dropped.
TEST_F(ShellPrefsCommands, ADisabledShortcutIsNotCheckedAndUnregisters) {
  auto reply = set(R"({"lang":"en","shortcut":"Shift+B","shortcut_enabled":false})");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(service.registered.empty());
  EXPECT_EQ(view()["shortcut_active"], false);
  EXPECT_EQ(view()["shortcut"], "Shift+B");
}

TEST_F(ShellPrefsCommands, AnUnwritableFolderFailsWithTheSystemTextAfterRegistering) {
  { std::ofstream(dir / "data") << "not a folder"; }
  // A file stands where the data folder should be, so the new shortcut is registered but the save
  // fails, and the preferences in memory stay as they were.
  auto reply = set(R"({"lang":"en","shortcut":"Alt+Space"})");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_EQ(shell.prefs(), default_shell_prefs("en"));
  EXPECT_EQ(service.registered, (std::set<std::string>{"2+Space"}));  // the registration stays
}

// Of the four events, two act: the release is ignored, and Ctrl+B (modifiers 1) is not the
// registered Ctrl+Shift+B (modifiers 5). Without a target a press picks a device; with one it
// shares to that device.
TEST_F(ShellPrefsCommands, PressesActOnlyForTheRegisteredShortcut) {
  std::vector<std::string> acts;
  const ShortcutActions actions{[&] { acts.push_back("pick"); },
                                [&](const std::string& d) { acts.push_back("share " + d); }};
  const auto registered = *check_shortcut(kDefaultShortcut);
  on_global_shortcut(shell, registered, KeyState::pressed, actions);
  on_global_shortcut(shell, registered, KeyState::released, actions);
  on_global_shortcut(shell, *check_shortcut("Ctrl+B"), KeyState::pressed, actions);
  ASSERT_TRUE(set(R"({"lang":"en","shortcut_target":"ABCDE-FGHIJ"})"));
  on_global_shortcut(shell, registered, KeyState::pressed, actions);
  EXPECT_EQ(acts, (std::vector<std::string>{"pick", "share ABCDE-FGHIJ"}));
}

TEST(ShellCommand, PayloadNamesTheActionAndTheDeviceOrNull) {
  EXPECT_EQ(shell_command_payload("open-device", "ABCDE-FGHIJ"), R"({"action":"open-device","device":"ABCDE-FGHIJ"})");
  EXPECT_EQ(shell_command_payload("pair", std::nullopt), R"({"action":"pair","device":null})");
  EXPECT_EQ(shell_command_payload("a\"b", std::nullopt), R"({"action":"a\"b","device":null})");
}

TEST_F(SetUiLang, StartupTakesTheRememberedLanguageElseTheSystems) {
  // LC_ALL and LC_MESSAGES are cleared because they come before LANG. LANG must name a locale
  // other than C, or LANGUAGE would not be read at all.
  testing::ScopedEnv language("LANGUAGE", "ja"), all("LC_ALL", std::nullopt), messages("LC_MESSAGES", std::nullopt),
      lang("LANG", "en_US.UTF-8");
  // No file yet, so the system's "ja" decides, language 2; the remembered "de" is language 7 and
  // wins over it.
  EXPECT_EQ(startup_ui_lang(dir / "home"), 2);
  ASSERT_TRUE(run(R"({"lang":"de"})"));
  EXPECT_EQ(startup_ui_lang(dir / "home"), 7);
  { std::ofstream(dir / "home" / "ui-lang") << "zh-cn"; }
  // The file must hold the exact code: "zh-cn" is not taken, and the system's language decides
  // again.
  EXPECT_EQ(startup_ui_lang(dir / "home"), 2);
}

// An unknown device is called by the part of its id before the first hyphen, or by the whole id
// when there is none; a remembered name takes precedence.
TEST(ShellState, DeviceNamesFallBackToTheFirstGroup) {
  Shell shell("/nonexistent/desktop-shell.json", default_shell_prefs("pt-BR"));
  EXPECT_EQ(shell.device_name("ABCDE-FGHIJ-KLMNO"), "ABCDE");
  EXPECT_EQ(shell.device_name("plain"), "plain");
  EXPECT_EQ(shell.device_name(""), "");
  shell.remember_device_name("ABCDE-FGHIJ-KLMNO", "Phone");
  EXPECT_EQ(shell.device_name("ABCDE-FGHIJ-KLMNO"), "Phone");
  EXPECT_EQ(shell.ui_lang(), "pt-BR");
}

}  // namespace
}  // namespace vhb::shell
