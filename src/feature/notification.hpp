#pragma once
// A notification of one device, as mirrored to another. How much of it is
// forwarded (the privacy mode) is decided by the sender and is not part of it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <cstddef>

#include "codec/codec.hpp"

namespace vhb::feature {

struct Notification {
  std::string app{};     // the app's display name
  std::string app_id{};  // the app's package or bundle id
  std::optional<std::string> title{};
  std::optional<std::string> body{};
  std::uint64_t posted_at = 0;       // as the source device gives it
  std::optional<std::string> key{};  // the source device's handle for replying or dismissing
  bool can_reply = false;
  std::optional<std::string> category{};

  // Every text cut to its limit with control characters other than line
  // feed dropped; an optional text left empty becomes none. app and app_id
  // stay even when empty.
  Notification clean() const;

  bool operator==(const Notification&) const = default;
};

inline constexpr std::size_t kNotificationAppLimit = 100;
inline constexpr std::size_t kNotificationTitleLimit = 200;
inline constexpr std::size_t kNotificationBodyLimit = 1000;
inline constexpr std::size_t kNotificationKeyLimit = 256;
inline constexpr std::size_t kNotificationCategoryLimit = 32;
inline constexpr std::size_t kNotificationReplyLimit = 1000;

// A key names a notification on its device: 1 to 256 bytes.
bool notification_key_fits(std::string_view key);

// The characters of `text` in order without control characters (line feed
// kept), stopping once `max_chars` characters are kept. Counts characters,
// not bytes.
std::string clean_notification_text(std::string_view text, std::size_t max_chars);

// app, app_id and posted_at are required; the rest default when missing.
// category is left out when absent. JSON also takes the array form (values in
// field order).
constexpr auto codec_record(codec::tag<Notification>) {
  return codec::record<Notification>(
      "Notification", codec::RecordOptions{.positional = true, .positional_json_only = true},
      codec::field("app", &Notification::app), codec::field("app_id", &Notification::app_id),
      codec::field("title", &Notification::title, {.default_if_missing = true}),
      codec::field("body", &Notification::body, {.default_if_missing = true}),
      codec::field("posted_at", &Notification::posted_at),
      codec::field("key", &Notification::key, {.default_if_missing = true}),
      codec::field("can_reply", &Notification::can_reply, {.default_if_missing = true}),
      codec::field("category", &Notification::category, {.default_if_missing = true, .omit_if_none = true}));
}

// The answer of the other device's user to one of this device's notifications.
struct NotifyReplyPayload {
  std::string key;
  std::string text;
  bool operator==(const NotifyReplyPayload&) const = default;
};
constexpr auto codec_record(codec::tag<NotifyReplyPayload>) {
  return codec::record<NotifyReplyPayload>("NotifyReply", codec::field("key", &NotifyReplyPayload::key),
                                           codec::field("text", &NotifyReplyPayload::text));
}

// The other device's user dismissed one of this device's notifications.
struct NotifyDismissPayload {
  std::string key;
  bool operator==(const NotifyDismissPayload&) const = default;
};
constexpr auto codec_record(codec::tag<NotifyDismissPayload>) {
  return codec::record<NotifyDismissPayload>("NotifyDismiss", codec::field("key", &NotifyDismissPayload::key));
}

}  // namespace vhb::feature
