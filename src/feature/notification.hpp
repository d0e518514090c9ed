#pragma once
// A notification of one device, as mirrored to another. How much of it is
// forwarded (the privacy mode) is decided by the sender and is not part of it.
#include <cstdint>
#include <optional>
#include <string>

#include "codec/codec.hpp"

namespace vhb::feature {

struct Notification {
  std::string app{};     // the app's display name
  std::string app_id{};  // the app's package or bundle id
  std::optional<std::string> title{};
  std::optional<std::string> body{};
  std::uint64_t posted_at = 0;  // as the source device gives it
  std::optional<std::string> key{};  // the source device's handle for replying or dismissing
  bool can_reply = false;
  std::optional<std::string> category{};

  bool operator==(const Notification&) const = default;
};

// app, app_id and posted_at are required; the rest default when missing.
// category is left out when absent. JSON also takes the array form (values in
// field order).
constexpr auto codec_record(codec::tag<Notification>) {
  return codec::record<Notification>(
      "Notification", codec::RecordOptions{.positional = true, .positional_json_only = true},
      codec::field("app", &Notification::app),
      codec::field("app_id", &Notification::app_id),
      codec::field("title", &Notification::title, {.default_if_missing = true}),
      codec::field("body", &Notification::body, {.default_if_missing = true}),
      codec::field("posted_at", &Notification::posted_at),
      codec::field("key", &Notification::key, {.default_if_missing = true}),
      codec::field("can_reply", &Notification::can_reply, {.default_if_missing = true}),
      codec::field("category", &Notification::category, {.default_if_missing = true, .omit_if_none = true}));
}

}  // namespace vhb::feature
