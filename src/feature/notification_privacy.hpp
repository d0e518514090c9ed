#pragma once
// How much of a forwarded notification the other device may show.
#include <cstdint>

#include <optional>

#include "codec/codec.hpp"
#include "feature/notification.hpp"

namespace vhb::feature {

enum class NotificationPrivacy : std::uint8_t { block, app_name_only, title, title_and_body };

constexpr auto codec_enum(codec::tag<NotificationPrivacy>) {
  using E = NotificationPrivacy;
  return codec::enumeration<E>("NotificationPrivacy", codec::variant(E::block, "block", "Block"),
                               codec::variant(E::app_name_only, "app_name_only", "AppNameOnly"),
                               codec::variant(E::title, "title", "Title"),
                               codec::variant(E::title_and_body, "title_and_body", "TitleAndBody"));
}

// What of `notification` may leave this device: none for block, otherwise
// the allowed fields, cleaned.
std::optional<Notification> apply_notification_privacy(const Notification& notification, NotificationPrivacy privacy);

}  // namespace vhb::feature
