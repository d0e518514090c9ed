#include "feature/notification.hpp"

#include "codec/text.hpp"
#include "feature/notification_privacy.hpp"

namespace vhb::feature {

namespace {

std::optional<std::string> clean_optional(const std::optional<std::string>& text, std::size_t max_chars) {
  if (!text) return std::nullopt;
  auto cleaned = clean_notification_text(*text, max_chars);
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

}  // namespace

bool notification_key_fits(std::string_view key) { return !key.empty() && key.size() <= kNotificationKeyLimit; }

std::string clean_notification_text(std::string_view text, std::size_t max_chars) {
  return codec::without_controls(text, max_chars, true);
}

Notification Notification::clean() const {
  Notification out;
  out.app = clean_notification_text(app, kNotificationAppLimit);
  out.app_id = clean_notification_text(app_id, kNotificationAppLimit);
  out.title = clean_optional(title, kNotificationTitleLimit);
  out.body = clean_optional(body, kNotificationBodyLimit);
  out.posted_at = posted_at;
  out.key = clean_optional(key, kNotificationKeyLimit);
  out.can_reply = can_reply;
  out.category = clean_optional(category, kNotificationCategoryLimit);
  return out;
}

std::optional<Notification> apply_notification_privacy(const Notification& notification, NotificationPrivacy privacy) {
  Notification sent = notification;
  switch (privacy) {
    case NotificationPrivacy::block:
      return std::nullopt;
    case NotificationPrivacy::app_name_only:
      sent.title.reset();
      sent.body.reset();
      break;
    case NotificationPrivacy::title:
      sent.body.reset();
      break;
    case NotificationPrivacy::title_and_body:
      break;
  }
  return sent.clean();
}

}  // namespace vhb::feature
