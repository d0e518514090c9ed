// Run under a private session bus (dbus-run-session, see CMakeLists.txt); the
// notification server is a recorder started by the test.
#include "productivity/mirrored_notifications.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/desktop_notifier.hpp"
#include "productivity/desktop_platform_services.hpp"
#include "testing/child_process.hpp"
#include "testing/drive.hpp"
#include "testing/paths.hpp"

namespace vhb::productivity {
namespace {

using namespace std::chrono_literals;

identity::DeviceInfo sender(std::string name) {
  identity::DeviceInfo info;
  info.device_name = std::move(name);
  return info;
}

// The next notice the recorder saw, or null when none came.
nlohmann::json next_notice(testing::ChildProcess& recorder) {
  const auto line = recorder.read_line(std::chrono::seconds(10));
  return line ? nlohmann::json::parse(*line) : nlohmann::json();
}

TEST(DesktopNotifyWithServer, TheServerSeesTheMirroredNoticeUnderTheShortName) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  testing::ChildProcess recorder(
      {"/usr/bin/python3", testing::source_file("src/platform/tests/notification_recorder.py").string()});
  ASSERT_TRUE(recorder.started()) << recorder.start_error();
  ASSERT_EQ(recorder.read_line(10s), "ready");

  boost::asio::io_context ioc;
  rt::WorkerPool workers(2);
  DesktopNotifier notifier(workers);

  feature::Notification n{.app = "Chat", .app_id = "org.chat", .title = "<i>Ana</i>", .body = "1 < 2 && 3 > 2"};
  auto shown = testing::block_on_real(ioc, notifier.show(sender("Mira's phone"), n), 30s);
  ASSERT_TRUE(shown) << shown.error();
  const auto seen = next_notice(recorder);
  EXPECT_EQ(seen["app_name"], "Vantler");
  EXPECT_EQ(seen["summary"], "Chat \xC2\xB7 <i>Ana</i>");
  EXPECT_EQ(seen["body"], "1 &lt; 2 &amp;&amp; 3 &gt; 2");

  // Without a body the sender's name goes into the "new notification" text,
  // escaped as the rest of a body.
  auto nameless = testing::block_on_real(
      ioc, notifier.show(sender("<Tab>"), feature::Notification{.app = "Mail", .category = "call"}), 30s);
  ASSERT_TRUE(nameless) << nameless.error();
  const auto call = next_notice(recorder);
  EXPECT_EQ(call["summary"], "\xF0\x9F\x93\x9E Mail");
  EXPECT_EQ(call["body"], "New notification on &lt;Tab&gt;");

  auto dismissed = testing::block_on_real(ioc, notifier.dismiss(sender("Mira's phone"), "k"), 30s);
  EXPECT_TRUE(dismissed);

  // A server's refusal reaches the caller as a text; the next notice still shows.
  auto refused =
      testing::block_on_real(ioc, notifier.show(sender("Tab"), feature::Notification{.app = "refuse me"}), 30s);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("the desktop did not show the notification: ")) << refused.error();
  EXPECT_NE(refused.error().find("refused by the recorder"), std::string::npos) << refused.error();
  auto after = testing::block_on_real(ioc, notifier.show(sender("Tab"), feature::Notification{.app = "Mail"}), 30s);
  EXPECT_TRUE(after);
  EXPECT_EQ(next_notice(recorder)["summary"], "Mail");

  // A plain notice names its own app; the body is escaped, the summary is plain text.
  auto plain = platform::show_plain_notice("Vantler Hub", "Find <my> phone", "Ana & <b>Bo</b>");
  ASSERT_TRUE(plain) << plain.error();
  const auto plain_seen = next_notice(recorder);
  EXPECT_EQ(plain_seen["app_name"], "Vantler Hub");
  EXPECT_EQ(plain_seen["summary"], "Find <my> phone");
  EXPECT_EQ(plain_seen["body"], "Ana &amp; &lt;b&gt;Bo&lt;/b&gt;");

  // The finder's notice in the headless node's language, English.
  node::NodeConfig config;
  auto services = desktop_platform_services(config, ioc.get_executor());
  EXPECT_TRUE(testing::block_on_real(ioc, services.find_device->ring(0, std::string("  call me  ")), 30s));
  const auto found = next_notice(recorder);
  EXPECT_EQ(found["app_name"], "Vantler");
  EXPECT_EQ(found["summary"], std::string(shell::shell_text(shell::kUiLangEnglish).find_title) + ": call me");

  const auto ended = recorder.wait(10s);
  EXPECT_EQ(ended.exit_code, 0);
  workers.join();
}

TEST(DesktopNotifyWithoutServer, ShowingFailsWithATextInsteadOfHanging) {
  boost::asio::io_context ioc;
  rt::WorkerPool workers(1);
  DesktopNotifier notifier(workers);
  auto shown = testing::block_on_real(ioc, notifier.show(sender("Tab"), feature::Notification{.app = "A"}), 60s);
  EXPECT_FALSE(shown);
  workers.join();
}

TEST(DesktopNotifyWithoutServer, NoSessionBusMeansNoServerAndAnImmediateFailure) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(platform::desktop_notifications_available());
  const auto shown = platform::show_plain_notice("Vantler", "Tab", "");
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "no desktop session bus");
}

}  // namespace
}  // namespace vhb::productivity
