#include "productivity/mirrored_notifications.hpp"

#include "platform/desktop_notifier.hpp"
#include "session/peer_text.hpp"
#include "shell_core/shell_texts.hpp"

namespace vhb::productivity {

namespace {

// The mirrored notices show under the short name, the product's own under the full one.
constexpr std::string_view kMirroredAppName = "Vantler";
constexpr std::string_view kCallPrefix = "\xF0\x9F\x93\x9E ";  // U+1F4DE and a space
// Longest title or body shown, in bytes: a notice is a few lines.
constexpr std::size_t kMaxNoticeTextBytes = 1024;

}  // namespace

NoticeTexts mirrored_notice_texts(const std::string& device_name, const feature::Notification& notification,
                                  shell::UiLang lang) {
  // The phone chose these texts: shown as they read, without the direction
  // controls that would make "…txt.exe" read as "…exe.txt" on the desktop.
  const auto clean = [](const std::string& text) { return session::clean_peer_text(text, kMaxNoticeTextBytes); };
  NoticeTexts texts;
  texts.title = notification.title ? clean(notification.app) + " \xC2\xB7 " + clean(*notification.title)
                                   : clean(notification.app);
  if (notification.category == "call") texts.title = std::string(kCallPrefix) + texts.title;
  texts.body = notification.body
                   ? clean(*notification.body)
                   : shell::fill_placeholders(shell::shell_text(lang).new_notification, {{"device", device_name}});
  return texts;
}

rt::Task<feature::ServiceResult> DesktopNotifier::show(identity::DeviceInfo sender,
                                                       feature::Notification notification) {
  NoticeTexts texts = mirrored_notice_texts(sender.device_name, notification, shell::current_ui_lang());
  auto showing = rt::run_blocking(workers_, [texts = std::move(texts)] {
    return platform::show_plain_notice(kMirroredAppName, texts.title, texts.body);
  });
  auto shown = co_await std::move(showing);
  if (!shown) {
    co_return feature::ServiceResult(boost::system::in_place_error,
                                     "the notification could not be shown: the node is shutting down");
  }
  co_return std::move(*shown);
}

rt::Task<feature::ServiceResult> DesktopNotifier::dismiss(identity::DeviceInfo, std::string) {
  co_return feature::ServiceResult{};
}

}  // namespace vhb::productivity
