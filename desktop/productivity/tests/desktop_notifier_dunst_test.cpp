// One run against a real notification server: dunst on a private X display
// (Xvfb) and a private session bus (dbus-run-session, see CMakeLists.txt).
// One node sends a notification to another, whose desktop sink hands it to
// dunst; dunst's -print output shows what it received.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "feature/notification_send.hpp"
#include "node/tests/node_fixture.hpp"
#include "platform/desktop_notifier.hpp"
#include "productivity/desktop_notifier.hpp"
#include "testing/child_process.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"
#include "trust/grant.hpp"

namespace vhb::platform {
namespace {

using namespace std::chrono_literals;

bool installed(const char* program) { return std::filesystem::exists(program); }

// Whether a process owns the notification service's name on the session
// bus. Asks the bus itself: asking the service would start the bus's own
// activatable server instead.
bool notification_name_owned() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned != FALSE;
}

// The fields of the next notification dunst prints: a "{" line, one
// "name: value" line each (a quoted value may run over several lines), "}".
std::map<std::string, std::string> next_printed(testing::ChildProcess& dunst) {
  std::map<std::string, std::string> fields;
  bool inside = false;
  std::string name;
  for (int lines = 0; lines < 200; ++lines) {
    auto line = dunst.read_line(20s);
    if (!line) break;
    if (!inside) {
      inside = *line == "{";
      continue;
    }
    if (*line == "}") break;
    const auto text = line->starts_with("\t") ? line->substr(1) : *line;
    const auto colon = text.find(": ");
    if (!name.empty()) {
      // The rest of a quoted value that spans lines.
      fields[name] += "\n" + text;
      if (text.ends_with("'")) name.clear();
      continue;
    }
    if (colon == std::string::npos) continue;
    auto key = text.substr(0, colon);
    auto value = text.substr(colon + 2);
    fields[key] = value;
    if (value.starts_with("'") && (value.size() == 1 || !value.ends_with("'"))) name = key;
  }
  for (auto& [key, value] : fields) {
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
  }
  return fields;
}

TEST(DesktopNotifyDunst, ANodeShowsAnotherNodesNotificationThroughDunst) {
  if (!installed("/usr/bin/dunst") || !installed("/usr/bin/Xvfb")) {
    GTEST_SKIP() << "dunst or Xvfb is not installed (scripts/setup installs both); no run against dunst";
  }
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";

  // A display of its own: Xvfb picks a free number and prints it.
  testing::ChildProcess xvfb({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
  ASSERT_TRUE(xvfb.started()) << xvfb.start_error();
  const auto display = xvfb.read_line(20s);
  ASSERT_TRUE(display) << "Xvfb printed no display number";
  ::setenv("DISPLAY", (":" + *display).c_str(), 1);

  // An empty configuration, so that nothing of the user's dunstrc applies.
  testing::TempDir dir;
  const auto config = dir.path() / "dunstrc";
  std::ofstream(config) << "[global]\n";
  testing::ChildProcess dunst({"/usr/bin/dunst", "-config", config.string(), "-print"});
  ASSERT_TRUE(dunst.started()) << dunst.start_error();
  bool serving = false;
  for (int i = 0; i < 100 && !serving; ++i) {
    serving = notification_name_owned();
    if (!serving) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(serving) << "dunst did not take the notification service";

  boost::asio::io_context ioc;
  node::test::TestNode a("alpha");
  node::test::TestNode b("beta");
  rt::WorkerPool workers(1);
  b.adjust_services = [&workers](feature::PlatformServices& services) {
    services.notification_sink = std::make_shared<productivity::DesktopNotifier>(workers);
  };
  a.seed_trust(b.info);
  b.seed_trust(a.info);
  ASSERT_EQ(a.start(ioc), std::nullopt);
  ASSERT_EQ(b.start(ioc), std::nullopt);
  ASSERT_TRUE(a.node->trust.remember_endpoint(b.info.device_id, b.tcp_endpoint()));
  ASSERT_TRUE(b.node->trust.set_grant(a.info.device_id, protocol::Capability::Notification, trust::Grant::Allow));

  feature::Notification n{
      .app = "Chat", .app_id = "org.chat", .title = "<b>Ana</b>", .body = "1 < 2 & 3", .posted_at = 7, .key = "k1"};
  auto session = testing::block_on_real(
      ioc, a.node->connect_for_feature(b.info.device_id, protocol::Capability::Notification), 60s);
  ASSERT_TRUE(session) << session.error().display();
  auto sent = testing::block_on_real(
      ioc, feature::send_notification_on(*session, n, feature::NotificationPrivacy::title_and_body), 60s);
  ASSERT_TRUE(sent) << sent.error().display();
  EXPECT_TRUE(*sent);

  const auto shown = next_printed(dunst);
  EXPECT_EQ(shown.count("summary"), 1u) << "dunst printed no notification";
  EXPECT_EQ(shown.count("summary") ? shown.at("summary") : "", "Chat \xC2\xB7 <b>Ana</b>");
  EXPECT_EQ(shown.count("appname") ? shown.at("appname") : "", "Vantler");
  // Markup escaped: dunst shows the sender's tags as text.
  EXPECT_EQ(shown.count("body") ? shown.at("body") : "", "1 &lt; 2 &amp; 3");
  EXPECT_TRUE(b.inbox->notifications().empty());

  for (auto* side : {&a, &b}) testing::block_on_real(ioc, node::shutdown_node(*side->node));
  workers.join();
  dunst.kill();
  xvfb.kill();
}

}  // namespace
}  // namespace vhb::platform
