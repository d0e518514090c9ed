// One run against a real notification server: dunst on a private X display
// (Xvfb) and a private session bus (dbus-run-session, see CMakeLists.txt).
// One node sends a notification to another, whose desktop sink hands it to
// dunst; dunst's -print output shows what it received. A notice with buttons
// is clicked through dunstctl: its context menu goes to a stand-in for dmenu,
// which picks the button.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "feature/notification_send.hpp"
#include "node/tests/node_fixture.hpp"
#include "platform/desktop_notifier.hpp"
#include "platform/tests/xvfb_server.hpp"
#include "productivity/mirrored_notifications.hpp"
#include "productivity/notification_actions.hpp"
#include "productivity/shell_notifications.hpp"
#include "productivity/tests/notice_clicks.hpp"
#include "testing/child_process.hpp"
#include "testing/drive.hpp"
#include "testing/process.hpp"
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
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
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
    // The actions' entries are one level deeper than the other fields.
    const auto text = line->substr(std::min(line->find_first_not_of('\t'), line->size()));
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

// dunst on a display of its own, with an otherwise empty configuration (so
// that nothing of the user's dunstrc applies); `error` says what did not start.
struct DunstOnXvfb {
  explicit DunstOnXvfb(const std::string& global = {}) {
    if (xvfb.name().empty()) {
      error = "Xvfb did not start";
      return;
    }
    ::setenv("DISPLAY", xvfb.name().c_str(), 1);
    const auto config = dir.path() / "dunstrc";
    std::ofstream(config) << "[global]\n" << global;
    dunst = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{"/usr/bin/dunst", "-config", config.string(), "-print"});
    if (!dunst->started()) {
      error = dunst->start_error();
      return;
    }
    bool serving = false;
    for (int i = 0; i < 100 && !serving; ++i) {
      serving = notification_name_owned();
      if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!serving) error = "dunst did not take the notification service";
  }
  ~DunstOnXvfb() {
    if (dunst) dunst->kill();
  }

  testing::TempDir dir;
  testing::XvfbServer xvfb{640, 480};
  std::unique_ptr<testing::ChildProcess> dunst;
  std::string error;
};

TEST(DesktopNotifyDunst, ANodeShowsAnotherNodesNotificationThroughDunst) {
  if (!installed("/usr/bin/dunst") || !installed("/usr/bin/Xvfb")) {
    GTEST_SKIP() << "dunst or Xvfb is not installed (scripts/setup installs both); no run against dunst";
  }
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";

  DunstOnXvfb server;
  ASSERT_TRUE(server.error.empty()) << server.error;
  auto& dunst = *server.dunst;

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

  feature::Notification n{.app = "Chat",
                          .app_id = "org.chat",
                          .title = "<b>Ana</b>",
                          .body = "1 < 2 & 3",
                          .posted_at = 7,
                          .key = "k1"};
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
}

TEST(DesktopNotifyDunstButtons, TheButtonsShowAndAClickComesBack) {
  if (!installed("/usr/bin/dunst") || !installed("/usr/bin/dunstctl") || !installed("/usr/bin/Xvfb")) {
    GTEST_SKIP() << "dunst or Xvfb is not installed (scripts/setup installs both); no run against dunst";
  }
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  testing::TempDir bin;
  // dunst's context menu goes to this dmenu: it keeps the menu and picks
  // the line of the "View history" button.
  const auto menu = bin / "menu.txt";
  testing::write_file(bin / "dmenu",
                      "#!/bin/sh\ncat > '" + menu.string() + "'\ngrep -m1 'View history' '" + menu.string() + "'\n");
  std::filesystem::permissions(bin / "dmenu", std::filesystem::perms::owner_all);
  DunstOnXvfb server("dmenu = " + (bin / "dmenu").string() + "\n");
  ASSERT_TRUE(server.error.empty()) << server.error;
  productivity::test::MainLoopThread window;
  productivity::test::Clicks clicks;

  const auto n = productivity::test_notification("en");
  std::vector<NoticeButton> buttons;
  for (const auto& a : n.actions) buttons.push_back({a.action, a.label});
  ASSERT_TRUE(
      show_notice_with_buttons(productivity::kShellNoticeAppName, n.title, n.body, buttons, "", clicks.handler()));
  const auto shown = next_printed(*server.dunst);
  EXPECT_EQ(shown.count("appname") ? shown.at("appname") : "", "Vantler Hub");
  EXPECT_EQ(shown.count("summary") ? shown.at("summary") : "", "Notifications are working");
  // The click on the notice itself, and the button.
  EXPECT_EQ(shown.count("\"default\"") ? shown.at("\"default\"") : "", "\"Vantler Hub\"");
  EXPECT_EQ(shown.count("\"history\"") ? shown.at("\"history\"") : "", "\"View history\"");

  const auto context = testing::run_process({"/usr/bin/dunstctl", "context"});
  EXPECT_EQ(context.exit_code, 0) << context.err;
  EXPECT_EQ(clicks.next(), "history");
  EXPECT_NE(testing::read_file(menu).find("#View history ("), std::string::npos) << testing::read_file(menu);

  // dunst's default action is a click on the notice: the shell reads "show".
  ASSERT_TRUE(show_notice_with_buttons(productivity::kShellNoticeAppName, "Transfer failed", "<Phone>: a & b",
                                       {{"history", "View history"}}, "", clicks.handler()));
  const auto failed = next_printed(*server.dunst);
  EXPECT_EQ(failed.count("body") ? failed.at("body") : "", "&lt;Phone&gt;: a &amp; b");
  const auto action = testing::run_process({"/usr/bin/dunstctl", "action", "0"});
  EXPECT_EQ(action.exit_code, 0) << action.err;
  EXPECT_EQ(clicks.next(), "show");
}

}  // namespace
}  // namespace vhb::platform
