#include "feature/notification.hpp"

#include "codec/text.hpp"

namespace vhb::feature {

namespace {

std::optional<std::string> clean_optional(const std::optional<std::string>& text, std::size_t max_chars) {
  if (!text) return std::nullopt;
  auto cleaned = clean_notification_text(*text, max_chars);
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

// What a person reads (the app's name, the title, the body) may not steer
// its own direction; keys and ids are matched, not read, and stay as sent.
std::optional<std::string> readable(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  auto kept = codec::without_direction_controls(*text);
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace

bool notification_key_fits(std::string_view key) { return !key.empty() && key.size() <= kNotificationKeyLimit; }

std::string clean_notification_text(std::string_view text, std::size_t max_chars) {
  return codec::without_controls(text, max_chars, true);
}

Notification Notification::clean() const {
  Notification out;
  out.app = codec::without_direction_controls(clean_notification_text(app, kNotificationAppLimit));
  out.app_id = clean_notification_text(app_id, kNotificationAppLimit);
  out.title = readable(clean_optional(title, kNotificationTitleLimit));
  out.body = readable(clean_optional(body, kNotificationBodyLimit));
  out.posted_at = posted_at;
  out.key = clean_optional(key, kNotificationKeyLimit);
  out.can_reply = can_reply;
  out.category = clean_optional(category, kNotificationCategoryLimit);
  return out;
}

}  // namespace vhb::feature
