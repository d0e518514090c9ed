#include "platform/desktop_notifier.hpp"

#include <libnotify/notify.h>
#include <mutex>

#include "codec/text.hpp"
#include "platform/session_bus.hpp"

namespace vhb::platform {

namespace {

// The name libnotify registers once for the process; each notice names its own app.
constexpr const char* kAppName = "Vantler Hub";

// libnotify keeps one process-wide connection and proxy, built lazily and
// not safe to build from two threads at once: every call goes through here,
// as the notifier's calls run on worker-pool threads, several at once.
std::mutex& libnotify_mutex() {
  static std::mutex m;
  return m;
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

// Called with the new notice before it is shown: its hints and buttons.
// True when the notice must live on until the server closes it.
using DressNotice = std::function<bool(NotifyNotification*)>;

// `summary` is valid UTF-8 and `escaped_body` already markup-safe.
NoticeResult show_notice(std::string_view app_name, const std::string& plain_summary, const std::string& escaped_body,
                         const DressNotice& dress) {
  if (!session_bus_known()) return NoticeResult(boost::system::in_place_error, "no desktop session bus");
  std::lock_guard lock(libnotify_mutex());
  if (!ensure_initialised())
    return NoticeResult(boost::system::in_place_error, "desktop notifications could not be set up");
  NotifyNotification* n =
      notify_notification_new(plain_summary.c_str(), escaped_body.empty() ? nullptr : escaped_body.c_str(), nullptr);
  if (!n) return NoticeResult(boost::system::in_place_error, "the desktop notification could not be made");
  notify_notification_set_app_name(n, std::string(app_name).c_str());
  const bool keep = dress && dress(n);
  GError* error = nullptr;
  const bool shown = notify_notification_show(n, &error) != FALSE;
  if (!shown || !keep) g_object_unref(n);
  if (shown) return {};
  std::string why = "the desktop did not show the notification";
  if (error && error->message) why += std::string(": ") + error->message;
  if (error) g_error_free(error);
  return NoticeResult(boost::system::in_place_error, std::move(why));
}

}  // namespace

void prepare_notice_buttons() {
  if (!session_bus_known()) return;
  std::lock_guard lock(libnotify_mutex());
  if (!ensure_initialised()) return;
  // The server's capabilities come through the process-wide proxy, which is
  // made here, on this thread's main context.
  GList* caps = notify_get_server_caps();
  g_list_free_full(caps, g_free);
}

namespace {

using ClickHandler = std::function<void(std::string)>;

void on_notice_action(NotifyNotification*, char* action, gpointer data) {
  const std::string clicked = action ? action : "";
  // The body's own action: the notice itself was clicked.
  (*static_cast<ClickHandler*>(data))(clicked == "default" ? std::string("show") : clicked);
}

void free_click_handler(gpointer data) { delete static_cast<ClickHandler*>(data); }

// The notice keeps itself until the server closes it: its buttons work as long as it shows.
void release_closed_notice(NotifyNotification* n, gpointer) { g_object_unref(n); }

}  // namespace

NoticeResult show_notice_with_buttons(std::string_view app_name, const std::string& summary, const std::string& body,
                                      const std::vector<NoticeButton>& buttons, const std::string& desktop_entry,
                                      std::function<void(std::string)> on_click) {
  const std::string app_label(app_name);
  return show_notice(app_name, codec::utf8_lossy_c_string(summary), escaped(body), [&](NotifyNotification* n) {
    if (!desktop_entry.empty()) {
      notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(desktop_entry.c_str()));
    }
    // Servers want a label even for the notice's own action, which they do not show as a button.
    notify_notification_add_action(n, "default", app_label.c_str(), on_notice_action, new ClickHandler(on_click),
                                   free_click_handler);
    for (const auto& button : buttons) {
      notify_notification_add_action(n, codec::utf8_lossy_c_string(button.action).c_str(),
                                     codec::utf8_lossy_c_string(button.label).c_str(), on_notice_action,
                                     new ClickHandler(on_click), free_click_handler);
    }
    g_signal_connect(n, "closed", G_CALLBACK(release_closed_notice), nullptr);
    return true;
  });
}

NoticeResult show_plain_notice(std::string_view app_name, const std::string& summary, const std::string& body) {
  return show_notice(app_name, codec::utf8_lossy_c_string(summary), escaped(body), {});
}

}  // namespace vhb::platform
