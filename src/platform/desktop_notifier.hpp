#pragma once
// Desktop notifications of a Linux session through libnotify: the server
// that owns org.freedesktop.Notifications on the session bus shows them.
// Every call that talks to the bus runs on the blocking worker pool, so the
// network thread never waits for a slow or hung notification server.
#include <boost/system/result.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "rt/task.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::platform {

// What another device asks this desktop to show.
struct DesktopNotice {
  std::string device_name;  // the sending device
  std::string app;          // the app on it that posted the notification
  std::optional<std::string> title;
  std::optional<std::string> body;
};

using NoticeResult = boost::system::result<void, std::string>;

// "<device>: <app>", or the device name alone when the app has no name.
// Summaries are plain text on every server.
std::string notice_summary(const DesktopNotice& notice);

// Title and body, each on its own line, with markup escaped: servers read
// the body as markup, and a sender's "<b>" or "&" must show as written.
std::string notice_body(const DesktopNotice& notice);

// Blocking (run it on a worker): true when the session bus answers and a
// notification server owns its name there. Never starts a bus of its own.
bool desktop_notifications_available();

// Blocking: a notice of three texts under `app_name`. The summary is plain
// text; the body is escaped, since servers read it as markup and a remote
// sender's "<b>" or "&" must show as written.
NoticeResult show_plain_notice(std::string_view app_name, const std::string& summary, const std::string& body);

// Blocking: hands the notice to the notification server.
NoticeResult show_desktop_notice(const DesktopNotice& notice);

class DesktopNotifier {
 public:
  explicit DesktopNotifier(rt::WorkerPool workers) : workers_(std::move(workers)) {}

  rt::Task<bool> available() const;
  rt::Task<NoticeResult> show(DesktopNotice notice) const;

 private:
  rt::WorkerPool workers_;
};

}  // namespace vhb::platform
