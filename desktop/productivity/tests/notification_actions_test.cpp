// Notices with buttons against the recording notification server, clicks
// that come back as the server's ActionInvoked, and what the clicks reach: a
// recording xdg-open first on PATH and a file manager stand-in on the bus.
// Run under a private session bus (dbus-run-session, see CMakeLists.txt).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <deque>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include "agent/tests/agent_fixture.hpp"
#include "platform/desktop_file_manager.hpp"
#include "platform/desktop_notifier.hpp"
#include "productivity/notification_actions.hpp"
#include "productivity/tests/notice_clicks.hpp"
#include "testing/child_process.hpp"
#include "testing/drive.hpp"
#include "testing/paths.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::productivity {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::Clicks;
using test::MainLoopThread;

// Shown from the test's thread, so that the notice's id is known here before
// the server's click can come (a user's click takes longer than that).
void show(const DesktopNotification& n, const std::string& desktop_entry, std::function<void(std::string)> on_click) {
  std::vector<platform::NoticeButton> buttons;
  for (const auto& a : n.actions) buttons.push_back({a.action, a.label});
  const auto shown =
      platform::show_notice_with_buttons(kShellNoticeAppName, n.title, n.body, buttons, desktop_entry, on_click);
  ASSERT_TRUE(shown) << shown.error();
}

json next_notice_with_buttons(testing::ChildProcess& recorder) {
  const auto line = recorder.read_line(20s);
  return line ? json::parse(*line) : json();
}

testing::ChildProcess start_recorder() {
  return testing::ChildProcess(
      {"/usr/bin/python3", testing::source_file("src/platform/tests/notification_recorder.py").string()});
}

TEST(DesktopNotifyActions, TheTestNoticeAndItsButtonComeBack) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  auto recorder = start_recorder();
  ASSERT_EQ(recorder.read_line(10s), "ready");
  MainLoopThread window;
  Clicks clicks;

  show(test_notification("en"), "com.marrowfieldlabs.vantler", clicks.handler());
  const auto seen = next_notice_with_buttons(recorder);
  EXPECT_EQ(seen["app_name"], "Vantler Hub");
  EXPECT_EQ(seen["summary"], "Notifications are working");
  EXPECT_EQ(seen["body"], "This is how Vantler lets you know about transfers.");
  EXPECT_EQ(seen["actions"], json::parse(R"([["default", "Vantler Hub"], ["history", "View history"]])"));
  EXPECT_EQ(seen["desktop_entry"], "com.marrowfieldlabs.vantler");
  ASSERT_TRUE(recorder.write_line("invoke " + std::to_string(seen["id"].get<int>()) + " history"));
  EXPECT_EQ(clicks.next(), "history");

  // A click on the notice itself, and texts that servers would read as markup.
  show({"Transfer failed", "<Phone>: a & b", {{"history", "View history"}}}, "", clicks.handler());
  const auto failed = next_notice_with_buttons(recorder);
  EXPECT_EQ(failed["body"], "&lt;Phone&gt;: a &amp; b");
  EXPECT_TRUE(failed["desktop_entry"].is_null());
  ASSERT_TRUE(recorder.write_line("invoke " + std::to_string(failed["id"].get<int>()) + " default"));
  EXPECT_EQ(clicks.next(), "show");
  EXPECT_EQ(recorder.wait(10s).exit_code, 0);
}

TEST(DesktopNotifyActionTargets, OpenReachesXdgOpenAndRevealTheFileManager) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  testing::TempDir bin;
  const auto opened_log = bin / "xdg-open.log";
  testing::write_file(bin / "xdg-open", "#!/bin/sh\necho \"$*\" >> '" + opened_log.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  testing::ScopedEnv path{"PATH", bin.path().string() + ":/usr/bin:/bin"};

  auto recorder = start_recorder();
  ASSERT_EQ(recorder.read_line(10s), "ready");
  testing::ChildProcess manager(
      {"/usr/bin/python3", testing::source_file("desktop/productivity/tests/file_manager_standin.py").string()});
  ASSERT_EQ(manager.read_line(10s), "ready");
  MainLoopThread window;
  Clicks clicks;

  boost::asio::io_context ioc;
  agent::test::TestAgent side{"desk"};
  ASSERT_EQ(side.start(ioc), std::nullopt);
  const fs::path received = fs::canonical(side.agent->node->config.download_dir);
  testing::write_file(received / "photo.jpg", "jpg");
  testing::write_file(received / "setup.exe", "MZ");
  transfer::TransferRecord record;
  record.id = "r1";
  record.direction = transfer::TransferDirection::receive;
  // A record without a time would be pruned as old at once.
  record.started_at = record.finished_at = static_cast<std::uint64_t>(std::time(nullptr));
  record.files = {{"photo.jpg", (received / "photo.jpg").string(), 3},
                  {"setup.exe", (received / "setup.exe").string(), 2}};
  testing::block_on_real(ioc, side.agent->history->record(record));
  // Holds the agent: it goes before the agent stops.
  auto backend = std::make_optional(agent::Backend{agent::Backend::Local{side.agent}});
  auto files = std::make_shared<platform::DesktopFileManager>();

  const struct {
    std::string action;
    std::string xdg_open;  // the line the recording xdg-open adds, or empty
    std::string shown;     // the line the file manager prints, or empty
  } cases[] = {
      {"open:" + (received / "photo.jpg").string(), (received / "photo.jpg").string(), ""},
      {"reveal:" + (received / "photo.jpg").string(), "", "show file://" + (received / "photo.jpg").string()},
      // A program is never started: it is shown in its folder.
      {"open:" + (received / "setup.exe").string(), "", "show file://" + (received / "setup.exe").string()},
  };
  std::string expected_log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    show({"Received from Phone", "", {{c.action, "Go"}}}, "", clicks.handler());
    const auto seen = next_notice_with_buttons(recorder);
    ASSERT_TRUE(recorder.write_line("invoke " + std::to_string(seen["id"].get<int>()) + " " + c.action));
    const auto clicked = clicks.next();
    ASSERT_EQ(clicked, c.action);
    testing::block_on_real(ioc, run_notification_action(*backend, *clicked, files, {[] {}, [] {}}), 30s);
    if (!c.shown.empty()) {
      EXPECT_EQ(manager.read_line(20s), c.shown);
    }
    if (!c.xdg_open.empty()) {
      expected_log += c.xdg_open + "\n";
      for (int i = 0; i < 2000 && (!fs::exists(opened_log) || testing::read_file(opened_log) != expected_log); ++i) {
        std::this_thread::sleep_for(10ms);
      }
    }
  }
  EXPECT_EQ(fs::exists(opened_log) ? testing::read_file(opened_log) : "", expected_log);
  backend.reset();
  side.stop(ioc);
  EXPECT_EQ(manager.wait(10s).exit_code, 0);
  EXPECT_EQ(recorder.wait(10s).exit_code, 0);
}

}  // namespace
}  // namespace vhb::productivity
