// Run under a private session bus (dbus-run-session, see CMakeLists.txt); the
// notification server is a recorder started by the test.
#include "platform/desktop_notifier.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "node/desktop_notification_sink.hpp"
#include "node/tests/node_fixture.hpp"
#include "testing/child_process.hpp"
#include "testing/drive.hpp"
#include "testing/paths.hpp"

namespace vhb::platform {
namespace {

using namespace std::chrono_literals;

// The summary is "device: app", or the device alone when the app is empty. The body joins title
// and text with a line break, and an absent or empty part leaves no blank line behind. Only the
// body is escaped: "Hi & bye" turns into "Hi &amp; bye", while "<Phone>" stays as it is in the
// summary.
TEST(DesktopNotice, SummaryNamesDeviceAndAppAndBodyIsEscaped) {
  struct Case {
    DesktopNotice notice;
    std::string summary;
    std::string body;
  };
  // Two rows hold text that is not UTF-8: a lone ff and a c3 whose second byte is cut off. Each
  // comes out as U+FFFD, the bytes ef bf bd, since a D-Bus string must be valid UTF-8.
  const Case cases[] = {
      {{"Mira's <Phone>", "Messages", "Hi & bye", "see <b>this</b>"}, "Mira's <Phone>: Messages",
       "Hi &amp; bye\nsee &lt;b&gt;this&lt;/b&gt;"},
      {{"Tab", "", std::nullopt, "only a body"}, "Tab", "only a body"},
      {{"Tab", "Mail", "only a title", std::nullopt}, "Tab: Mail", "only a title"},
      {{"Tab", "Mail", "", ""}, "Tab: Mail", ""},
      {{"Tab", "Mail", std::string("bad \xff byte"), "'quoted' \"too\""}, "Tab: Mail",
       "bad \xef\xbf\xbd" " byte\n&apos;quoted&apos; &quot;too&quot;"},
      {{std::string("Ph\xc3"), "A", std::nullopt, std::nullopt}, "Ph\xef\xbf\xbd: A", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    EXPECT_EQ(notice_summary(c.notice), c.summary);
    EXPECT_EQ(notice_body(c.notice), c.body);
  }
}

// Only the device name is filled in, because the expected summaries are built from it.
identity::DeviceInfo sender(std::string name) {
  identity::DeviceInfo info;
  info.device_name = std::move(name);
  return info;
}

// Starts a node with desktop notifications asked for; true when its
// notification slot then holds the desktop sink.
bool node_start_takes_desktop_sink() {
  boost::asio::io_context ioc;
  node::test::TestNode box("desk");
  box.config.desktop_notifications = true;
  const auto error = box.start(ioc);
  // A throw ends the calling test here; the ASSERT macros can't be used in a function that returns
  // a value.
  if (error) throw std::runtime_error(*error);
  // The sink's type is read before the shutdown below, while the node is still running. A sink of
  // another type gives a null pointer and so false.
  const bool desktop = dynamic_cast<node::DesktopNotificationSink*>(box.node->features.services.notification_sink.get());
  testing::block_on_real(ioc, node::shutdown_node(*box.node));
  return desktop;
}

// The next notice the recorder saw, or null when none came.
nlohmann::json next_notice(testing::ChildProcess& recorder) {
  // The wait is bounded, so a notice that never arrives fails the test instead of blocking it.
  const auto line = recorder.read_line(std::chrono::seconds(10));
  return line ? nlohmann::json::parse(*line) : nlohmann::json();
}

// The services start with the inbox as their notification sink, so a test can tell by type or by
// pointer whether the sink was replaced.
feature::PlatformServices default_services(const std::shared_ptr<feature::MemoryInbox>& inbox) {
  return feature::PlatformServices::create(nullptr, inbox, 1024);
}

// The recorder prints one line for a notice it accepts, and the test reads the lines in order.
// Every successful show must therefore be followed by one next_notice, or later checks would look
// at the wrong notice.
TEST(DesktopNotifyWithServer, StartUpTakesTheDesktopSinkAndTheServerSeesTheNotice) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  testing::ChildProcess recorder(
      {"/usr/bin/python3", testing::source_file("src/platform/tests/notification_recorder.py").string()});
  ASSERT_TRUE(recorder.started()) << recorder.start_error();
  // The recorder must have said it is ready before the sink is chosen: with no server on the bus
  // the default sink would stay.
  ASSERT_EQ(recorder.read_line(10s), "ready");

  boost::asio::io_context ioc;
  rt::WorkerPool workers(2);
  auto inbox = std::make_shared<feature::MemoryInbox>();
  auto services = default_services(inbox);
  testing::block_on_real(ioc, node::use_desktop_notifications(services, workers), 30s);
  ASSERT_NE(dynamic_cast<node::DesktopNotificationSink*>(services.notification_sink.get()), nullptr);

  // Title and text both carry markup characters, so the check below shows that each part is
  // escaped and not just one of them.
  feature::Notification n{.app = "Chat", .app_id = "org.chat", .title = "<i>Ana</i>", .body = "1 < 2 && 3 > 2"};
  auto shown = testing::block_on_real(ioc, services.notification_sink->show(sender("Mira's phone"), n), 30s);
  ASSERT_TRUE(shown) << shown.error();
  const auto seen = next_notice(recorder);
  EXPECT_EQ(seen["app_name"], "Vantler Hub");
  EXPECT_EQ(seen["summary"], "Mira's phone: Chat");
  EXPECT_EQ(seen["body"], "&lt;i&gt;Ana&lt;/i&gt;\n1 &lt; 2 &amp;&amp; 3 &gt; 2");
  // The desktop sink takes the inbox's place and does not add to it, so nothing is kept there.
  EXPECT_TRUE(inbox->notifications().empty());

  // None of the notices above was given the key "k", and dismissing it still counts as success.
  auto dismissed = testing::block_on_real(ioc, services.notification_sink->dismiss(sender("Mira's phone"), "k"), 30s);
  EXPECT_TRUE(dismissed);

  // A server's refusal reaches the caller as a text; the next notice still shows.
  auto refused = testing::block_on_real(
      ioc, services.notification_sink->show(sender("Tab"), feature::Notification{.app = "refuse me"}), 30s);
  // The error text may be read only when the call failed, so this check has to stop the test.
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("the desktop did not show the notification: ")) << refused.error();
  EXPECT_NE(refused.error().find("refused by the recorder"), std::string::npos) << refused.error();
  auto after = testing::block_on_real(
      ioc, services.notification_sink->show(sender("Tab"), feature::Notification{.app = "Mail"}), 30s);
  EXPECT_TRUE(after);
  // The refused notice left no line, so the next one read is already that of "Mail".
  EXPECT_EQ(next_notice(recorder)["summary"], "Tab: Mail");

  // A plain notice names its own app; the body is escaped, the summary is plain text.
  auto plain = show_plain_notice("Vantler", "Find <my> phone", "Ana & <b>Bo</b>");
  ASSERT_TRUE(plain) << plain.error();
  const auto plain_seen = next_notice(recorder);
  EXPECT_EQ(plain_seen["app_name"], "Vantler");
  EXPECT_EQ(plain_seen["summary"], "Find <my> phone");
  EXPECT_EQ(plain_seen["body"], "Ana &amp; &lt;b&gt;Bo&lt;/b&gt;");

  // This runs while the recorder is still expected on the bus; the same helper must answer false
  // in the test without a server.
  EXPECT_TRUE(node_start_takes_desktop_sink());

  const auto ended = recorder.wait(10s);
  EXPECT_EQ(ended.exit_code, 0);
  workers.join();
}

// This needs a session without a notification server, so it can't share a bus with a running
// recorder.
TEST(DesktopNotifyWithoutServer, TheDefaultSinkStays) {
  boost::asio::io_context ioc;
  rt::WorkerPool workers(1);
  auto inbox = std::make_shared<feature::MemoryInbox>();
  auto services = default_services(inbox);
  testing::block_on_real(ioc, node::use_desktop_notifications(services, workers), 30s);
  // The cast brings the inbox to the sink's base type, so both sides compare as the same kind of
  // pointer. Equal pointers mean that the slot was not touched.
  EXPECT_EQ(services.notification_sink.get(), static_cast<feature::NotificationSink*>(inbox.get()));

  EXPECT_FALSE(node_start_takes_desktop_sink());

  // Showing anyway fails with a text instead of hanging.
  node::DesktopNotificationSink sink(workers);
  auto shown = testing::block_on_real(ioc, sink.show(sender("Tab"), feature::Notification{.app = "A"}), 60s);
  EXPECT_FALSE(shown);
  workers.join();
}

// Both variables are removed because D-Bus clients commonly fall back to the bus socket under
// XDG_RUNTIME_DIR when no address is set. The change lasts for the rest of the process, so a test
// that needs the bus has to run before this one.
TEST(DesktopNotifyWithoutServer, NoSessionBusMeansNoServer) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(desktop_notifications_available());
  // Asking for a notice without checking first must also come back as a failure.
  EXPECT_FALSE(show_desktop_notice({"Tab", "A", std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace vhb::platform
