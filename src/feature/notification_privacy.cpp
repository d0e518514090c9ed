/*
 * Narrows a copy of the notification to its privacy level before cleaning it, so withheld text
 * never reaches the result. Apart from block, each level keeps app, app_id, key and category.
 */
#include "feature/notification_privacy.hpp"

namespace vhb::feature {

std::optional<Notification> apply_notification_privacy(const Notification& notification, NotificationPrivacy privacy) {
  Notification sent = notification;
  switch (privacy) {
    case NotificationPrivacy::block: return std::nullopt;
    case NotificationPrivacy::app_name_only:
      sent.title.reset();
      sent.body.reset();
      break;
    case NotificationPrivacy::title: sent.body.reset(); break;
    case NotificationPrivacy::title_and_body: break;
  }
  return sent.clean();
}

}  // namespace vhb::feature
