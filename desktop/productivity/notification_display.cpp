// The thread each shell notice is shown from; apart from the runtime's code.
#include <system_error>
#include <thread>

#include "log/log.hpp"
#include "platform/desktop_notifier.hpp"
#include "productivity/notification_actions.hpp"

namespace vhb::productivity {

void show_notification(DesktopNotification notification, std::string desktop_entry,
                       std::function<void(std::string)> on_action) {
  try {
    std::thread([notification = std::move(notification), desktop_entry = std::move(desktop_entry),
                 on_action = std::move(on_action)] {
      std::vector<platform::NoticeButton> buttons;
      for (const auto& a : notification.actions) buttons.push_back({a.action, a.label});
      auto shown = platform::show_notice_with_buttons(kShellNoticeAppName, notification.title, notification.body,
                                                      buttons, desktop_entry, on_action);
      if (!shown) {
        VHB_LOG_WARN("vhb_desktop_lib::productivity", "notification failed", log::field("error", shown.error()));
      }
    }).detach();
  } catch (const std::system_error& e) {
    VHB_LOG_WARN("vhb_desktop_lib::productivity", "notification failed", log::field("error", std::string(e.what())));
  }
}

}  // namespace vhb::productivity
