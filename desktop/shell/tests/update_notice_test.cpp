// The updater's notices as the desktop shows them: through the session
// bus's notification server (a recorder started by the test), under the
// product's name, in the language the system prefers, once per version.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <nlohmann/json.hpp>

#include "shell/update_commands.hpp"
#include "testing/child_process.hpp"
#include "testing/paths.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::shell {
namespace {

using namespace std::chrono_literals;

nlohmann::json next_notice(testing::ChildProcess& recorder) {
  const auto line = recorder.read_line(10s);
  return line ? nlohmann::json::parse(*line) : nlohmann::json();
}

updater::UpdateStatus found(updater::UpdatePhase phase) {
  updater::UpdateStatus s;
  s.current = "0.5.16";
  s.phase = phase;
  s.version = "0.5.17";
  return s;
}

TEST(UpdateNotices, ThroughTheNotificationServer) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  testing::ChildProcess recorder(
      {"/usr/bin/python3", testing::source_file("src/platform/tests/notification_recorder.py").string()});
  ASSERT_TRUE(recorder.started()) << recorder.start_error();
  ASSERT_EQ(recorder.read_line(10s), "ready");
  boost::asio::io_context io;
  testing::TempDir home;
  updater::UpdaterConfig config;
  config.current_version = "0.5.16";
  testing::ScopedEnv lc_all("LC_ALL", std::nullopt);
  testing::ScopedEnv lc_messages("LC_MESSAGES", std::nullopt);
  testing::ScopedEnv lang("LANG", "ko_KR.UTF-8");
  {
    // The first preferred language counts, not the others.
    testing::ScopedEnv language("LANGUAGE", "en_GB:ko");
    auto u = updater::Updater::create(io.get_executor(), config, home / "updater.json", desktop_updater_hooks());
    // No window here: nothing says it is shown, so the notice comes.
    u->notify_update(found(updater::UpdatePhase::available));
    const auto seen = next_notice(recorder);
    EXPECT_EQ(seen["app_name"], "Vantler Hub");
    EXPECT_EQ(seen["summary"], "New version available");
    EXPECT_EQ(seen["body"], "Vantler Hub 0.5.17 is available to download.");
    // The same version again, even when ready: no second notice.
    u->notify_update(found(updater::UpdatePhase::ready));
    u->notify_update(found(updater::UpdatePhase::available));
  }
  testing::ScopedEnv language("LANGUAGE", "ko");
  auto korean = updater::Updater::create(io.get_executor(), config, home / "updater.json", desktop_updater_hooks());
  korean->notify_update(found(updater::UpdatePhase::ready));
  const auto seen = next_notice(recorder);
  EXPECT_EQ(seen["app_name"], "Vantler Hub");
  EXPECT_EQ(seen["summary"], "업데이트 준비 완료");
  EXPECT_TRUE(seen["body"].get<std::string>().starts_with("Vantler Hub 0.5.17을(를) 설치할 준비가 되었습니다."))
      << seen;
  const auto ended = recorder.wait(10s);
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_EQ(ended.out, "") << "one notice too many";
}

}  // namespace
}  // namespace vhb::shell
