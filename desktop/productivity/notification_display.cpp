// Showing a shell notice: a call on the session bus, made on the shell's
// worker pool; apart from the runtime's code.
#include <boost/asio/post.hpp>

#include "log/log.hpp"
#include "platform/desktop_notifier.hpp"
#include "productivity/notification_actions.hpp"

namespace vhb::productivity {

void show_notification(const rt::WorkerPool& workers, DesktopNotification notification, std::string desktop_entry,
                       std::function<void(std::string)> on_action) {
  // A pool that has been joined (the shell is quitting) drops the notice.
  boost::asio::post(workers.executor(), [notification = std::move(notification),
                                         desktop_entry = std::move(desktop_entry), on_action = std::move(on_action)] {
    std::vector<platform::NoticeButton> buttons;
    for (const auto& a : notification.actions) buttons.push_back({a.action, a.label});
    auto shown = platform::show_notice_with_buttons(kShellNoticeAppName, notification.title, notification.body, buttons,
                                                    desktop_entry, on_action);
    if (!shown) {
      VHB_LOG_WARN("vhb_desktop_lib::productivity", "notification failed", log::field("error", shown.error()));
    }
  });
}

}  // namespace vhb::productivity
