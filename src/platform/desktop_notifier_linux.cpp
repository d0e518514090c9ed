#include "platform/desktop_notifier.hpp"

#include <libnotify/notify.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "codec/text.hpp"

namespace vhb::platform {

namespace {

constexpr const char* kAppName = "Vantler Hub";

// libnotify keeps one process-wide connection and proxy, built lazily and
// not safe to build from two threads at once: every call goes through here,
// as the notifier's calls run on worker-pool threads, several at once.
std::mutex& libnotify_mutex() {
  static std::mutex m;
  return m;
}

// Without an address GIO would fall back to launching a bus of its own
// (dbus-launch under X11), which would outlive us: only a bus that exists
// already is used.
bool session_bus_known() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  const std::string bus = std::string(runtime) + "/bus";
  return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Caller holds libnotify_mutex().
bool ensure_initialised() {
  if (notify_is_initted()) return true;
  return notify_init(kAppName) != FALSE;
}

// As markup, and UTF-8 alone as the bus carries it: a sender's broken bytes
// become U+FFFD.
std::string escaped(const std::string& text) {
  const std::string valid = codec::utf8_lossy_c_string(text);
  gchar* e = g_markup_escape_text(valid.data(), static_cast<gssize>(valid.size()));
  std::string out(e ? e : "");
  g_free(e);
  return out;
}

}  // namespace

// The bus carries UTF-8 only: a sender's broken bytes become U+FFFD.
std::string notice_summary(const DesktopNotice& notice) {
  if (notice.app.empty()) return codec::utf8_lossy_c_string(notice.device_name);
  return codec::utf8_lossy_c_string(notice.device_name + ": " + notice.app);
}

std::string notice_body(const DesktopNotice& notice) {
  std::string out;
  for (const auto* part : {&notice.title, &notice.body}) {
    if (!*part || (*part)->empty()) continue;
    if (!out.empty()) out += '\n';
    out += escaped(**part);
  }
  return out;
}

bool desktop_notifications_available() {
  if (!session_bus_known()) return false;
  std::lock_guard lock(libnotify_mutex());
  if (!ensure_initialised()) return false;
  char* name = nullptr;
  char* vendor = nullptr;
  char* version = nullptr;
  char* spec_version = nullptr;
  const bool answered = notify_get_server_info(&name, &vendor, &version, &spec_version) != FALSE;
  g_free(name);
  g_free(vendor);
  g_free(version);
  g_free(spec_version);
  return answered;
}

namespace {

// `summary` is valid UTF-8 and `escaped_body` already markup-safe.
NoticeResult show_notice(std::string_view app_name, const std::string& plain_summary, const std::string& escaped_body) {
  if (!session_bus_known()) return NoticeResult(boost::system::in_place_error, "no desktop session bus");
  std::lock_guard lock(libnotify_mutex());
  if (!ensure_initialised())
    return NoticeResult(boost::system::in_place_error, "desktop notifications could not be set up");
  NotifyNotification* n = notify_notification_new(plain_summary.c_str(),
                                                  escaped_body.empty() ? nullptr : escaped_body.c_str(), nullptr);
  if (!n) return NoticeResult(boost::system::in_place_error, "the desktop notification could not be made");
  notify_notification_set_app_name(n, std::string(app_name).c_str());
  GError* error = nullptr;
  const bool shown = notify_notification_show(n, &error) != FALSE;
  g_object_unref(n);
  if (shown) return {};
  std::string why = "the desktop did not show the notification";
  if (error && error->message) why += std::string(": ") + error->message;
  if (error) g_error_free(error);
  return NoticeResult(boost::system::in_place_error, std::move(why));
}

}  // namespace

NoticeResult show_plain_notice(std::string_view app_name, const std::string& summary, const std::string& body) {
  return show_notice(app_name, codec::utf8_lossy_c_string(summary), escaped(body));
}

NoticeResult show_desktop_notice(const DesktopNotice& notice) {
  return show_notice(kAppName, notice_summary(notice), notice_body(notice));
}

rt::Task<bool> DesktopNotifier::available() const {
  auto asking = rt::run_blocking(workers_, [] { return desktop_notifications_available(); });
  auto answered = co_await std::move(asking);
  co_return answered && *answered;
}

rt::Task<NoticeResult> DesktopNotifier::show(DesktopNotice notice) const {
  auto showing = rt::run_blocking(workers_, [notice = std::move(notice)] { return show_desktop_notice(notice); });
  auto shown = co_await std::move(showing);
  if (!shown)
    co_return NoticeResult(boost::system::in_place_error,
                           "the notification could not be shown: the node is shutting down");
  co_return std::move(*shown);
}

}  // namespace vhb::platform
