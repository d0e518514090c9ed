// The providers the desktop puts into its node, and their texts.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <csignal>
#include <filesystem>
#include <thread>

#include "node/browser_link_opener.hpp"
#include "node/desktop_input.hpp"
#include "platform/screen_lock_linux.hpp"
#include "print/cups_print_backend.hpp"
#include "productivity/desktop_finder.hpp"
#include "productivity/desktop_platform_services.hpp"
#include "productivity/find_alarm.hpp"
#include "productivity/mirrored_notifications.hpp"
#include "shell_core/shell_texts.hpp"
#include "testing/drive.hpp"
#include "testing/process.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::productivity {
namespace {

using namespace std::chrono_literals;
using shell::kUiLangEnglish;
using shell::kUiLangKorean;

TEST(MirroredNoticeTexts, TitleFromAppAndTitleBodyOrTheNewNotificationText) {
  const std::string phone = "Mira's Phone";
  const std::string english_new = "New notification on Mira's Phone";
  const struct {
    feature::Notification n;
    shell::UiLang lang;
    NoticeTexts texts;
  } cases[] = {
      // A call with a title and no body.
      {{.app = "Dialer", .title = "Ana", .category = "call"},
       kUiLangEnglish,
       {"\xF0\x9F\x93\x9E Dialer \xC2\xB7 Ana", english_new}},
      // No title: the app alone.
      {{.app = "Mail", .body = "hello"}, kUiLangEnglish, {"Mail", "hello"}},
      // An empty body stays empty.
      {{.app = "Mail", .title = "Re:", .body = ""}, kUiLangEnglish, {"Mail \xC2\xB7 Re:", ""}},
      // Only exactly "call" marks a call.
      {{.app = "Dialer", .category = "Call"}, kUiLangEnglish, {"Dialer", english_new}},
      {{.app = "Dialer", .category = "call_log"}, kUiLangEnglish, {"Dialer", english_new}},
      {{.app = "Mail"},
       kUiLangKorean,
       {"Mail", shell::fill_placeholders(shell::shell_text(kUiLangKorean).new_notification, {{"device", phone}})}},
      // The phone's direction controls go: "report" U+202E "txt.exe" reads as it is, an .exe.
      {{.app = "Files\u202e", .title = "report\u202etxt.exe", .body = "open \u2067me\u2069\nnow"},
       kUiLangEnglish,
       {"Files \xC2\xB7 reporttxt.exe", "open me now"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.texts.title);
    EXPECT_EQ(mirrored_notice_texts(phone, c.n, c.lang), c.texts);
  }
  // The Korean text names the device too.
  EXPECT_NE(mirrored_notice_texts(phone, {.app = "Mail"}, kUiLangKorean).body.find(phone), std::string::npos);
}

TEST(FindNotice, RingSecondsAndTheTitle) {
  const struct {
    std::uint32_t asked, rung;
  } durations[] = {{0, 1}, {1, 1}, {45, 45}, {120, 120}, {121, 120}, {600, 120}};
  for (const auto& d : durations) EXPECT_EQ(ring_seconds(d.asked), d.rung) << d.asked;

  const auto& en = shell::shell_text(kUiLangEnglish);
  const std::string title(en.find_title);
  const struct {
    std::optional<std::string> message;
    std::string title;
  } messages[] = {
      {std::nullopt, title},
      {std::string(""), title},
      {std::string("   \t "), title},
      {std::string("  it's me \n"), title + ": it's me"},
  };
  for (const auto& m : messages) {
    const NoticeTexts notice = find_notice_texts(m.message, kUiLangEnglish);
    EXPECT_EQ(notice.title, m.title);
    EXPECT_EQ(notice.body, en.find_body);
  }
}

TEST(FindAlarm, WholeCyclesOfThreeTonesAndAPause) {
  EXPECT_EQ(kAlarmToneSamples, 7680u);
  EXPECT_EQ(kAlarmPauseSamples, 21600u);
  const struct {
    std::uint32_t seconds;
    std::size_t cycles;
  } cases[] = {{0, 0}, {1, 2}, {2, 3}, {120, 130}};
  for (const auto& c : cases) {
    EXPECT_EQ(find_alarm_samples(c.seconds).size(), c.cycles * kAlarmCycleSamples) << c.seconds;
  }
  const auto one = find_alarm_samples(1);
  // Sound in the tones, silence in the pause.
  EXPECT_EQ(one[0], 0);
  EXPECT_NE(one[10], 0);
  EXPECT_NE(one[3 * kAlarmToneSamples - 10], 0);
  for (std::size_t i = 3 * kAlarmToneSamples; i < kAlarmCycleSamples; ++i) ASSERT_EQ(one[i], 0) << i;
  // The first tone is 1760 Hz: 1760 sign changes a second, about 282 in 160 ms.
  std::size_t crossings = 0;
  for (std::size_t i = 1; i < kAlarmToneSamples; ++i) crossings += (one[i - 1] < 0) != (one[i] < 0);
  EXPECT_NEAR(static_cast<double>(crossings), 2 * 1760 * 0.16, 3);
}

// A recording "aplay" first on PATH: its arguments and how many bytes it was given.
class RecordingPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto script = dir.path() / "aplay";
    testing::write_file(script, "#!/bin/sh\nbytes=$(wc -c)\necho \"$* $bytes\" > \"" +
                                    (dir.path() / "played.tmp").string() + "\"\nmv \"" +
                                    (dir.path() / "played.tmp").string() + "\" \"" + played().string() + "\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  std::filesystem::path played() const { return dir.path() / "played"; }

  testing::TempDir dir;
  testing::ScopedEnv path{"PATH", dir.path().string() + ":/usr/bin:/bin"};
  // No notification reaches the desktop of whoever runs the tests.
  testing::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};
};

TEST_F(RecordingPlayer, ARingPlaysTheAlarmThroughAplayWithoutANotificationServer) {
  boost::asio::io_context ioc;
  rt::WorkerPool workers(1);
  DesktopFinder finder(workers);
  // No bus: the notice fails, the alarm alone makes the ring true.
  EXPECT_TRUE(testing::block_on_real(ioc, finder.ring(0, std::string("here")), 30s));
  for (int i = 0; i < 3000 && !std::filesystem::exists(played()); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(played()));
  EXPECT_EQ(testing::read_file(played()),
            "-q -t raw -f S16_LE -r 48000 -c 1 " + std::to_string(2 * kAlarmCycleSamples * 2) + "\n");
  const auto located = testing::block_on_real(ioc, finder.locate(), 30s);
  ASSERT_FALSE(located);
  EXPECT_EQ(located.error(), "location is not available on this PC");
  workers.join();
}

// A ring still playing when the finder goes is stopped, and its thread joined.
TEST_F(RecordingPlayer, TheFindersEndStopsARingAndJoinsItsThread) {
  // A player that takes no sound: the alarm's writer waits on the full pipe.
  // Its pid file appears whole (written aside, then renamed): the shell
  // makes a redirected file before it writes to it.
  const auto script = dir.path() / "aplay";
  const std::string pid_file = (dir.path() / "pid").string();
  testing::write_file(script, "#!/bin/sh\necho $$ > \"" + pid_file + ".new\" && mv \"" + pid_file + ".new\" \"" +
                                  pid_file + "\"\nexec sleep 600\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  boost::asio::io_context ioc;
  rt::WorkerPool workers(1);
  {
    DesktopFinder finder(workers);
    EXPECT_TRUE(testing::block_on_real(ioc, finder.ring(120, std::nullopt), 30s));
    for (int i = 0; i < 3000 && !std::filesystem::exists(dir.path() / "pid"); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(dir.path() / "pid"));
    EXPECT_EQ(testing::threads_named("vhb-find-ring"), 1u);
  }
  EXPECT_EQ(testing::threads_named("vhb-find-ring"), 0u);
  const pid_t player = std::stoi(testing::read_file(dir.path() / "pid"));
  EXPECT_NE(::kill(player, 0), 0) << "the player was left running";
  workers.join();
}

TEST_F(RecordingPlayer, NoPlayerMeansSilenceAndNothingReported) {
  testing::ScopedEnv empty_path{"PATH", dir.path().string() + "/nothing-here"};
  play_find_alarm(1);
  EXPECT_FALSE(std::filesystem::exists(played()));
}

template <class T, class U>
bool holds(const std::shared_ptr<U>& slot) {
  return dynamic_cast<const T*>(slot.get()) != nullptr;
}

TEST(DesktopPlatformServices, EachSlotHoldsItsProvider) {
  boost::asio::io_context ioc;
  for (const bool desktop : {true, false}) {
    SCOPED_TRACE(desktop);
    node::NodeConfig config;
    config.desktop_notifications = desktop;
    config.desktop_input = desktop;
    const auto s = desktop_platform_services(config, ioc.get_executor());
    EXPECT_TRUE((holds<pairing::FixedPairingPrompt>(s.pairing_prompt)));
    EXPECT_TRUE((holds<feature::MemoryInbox>(s.clipboard_sink)));  // the node takes the clipboard at start
    EXPECT_TRUE((holds<node::BrowserLinkOpener>(s.link_opener)));
    EXPECT_TRUE((holds<feature::MemoryInbox>(s.continue_sink)));
    EXPECT_TRUE((holds<feature::SizeLimitApprover>(s.transfer_approver)));
    EXPECT_TRUE((holds<print::CupsPrintBackend>(s.print_backend)));
    EXPECT_TRUE((holds<feature::NoConsentPrompt>(s.consent_prompt)));
    EXPECT_EQ((holds<DesktopNotifier>(s.notification_sink)), desktop);
    EXPECT_EQ((holds<node::DesktopInput>(s.input_injector)), desktop);
    EXPECT_TRUE((holds<feature::NoCamera>(s.camera)));
    EXPECT_TRUE((holds<feature::NoCertificates>(s.cert_locator)));
    EXPECT_TRUE((holds<DesktopFinder>(s.find_device)));
    EXPECT_TRUE((holds<feature::NoNotificationReplies>(s.notification_reply)));
    EXPECT_TRUE((holds<platform::LinuxScreenLocker>(s.screen_locker)));
    EXPECT_TRUE(s.input_injector->available() || !desktop);
  }
}

}  // namespace
}  // namespace vhb::productivity
