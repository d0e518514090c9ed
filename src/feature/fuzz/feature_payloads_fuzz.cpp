// Reads arbitrary bytes as the payload of a notification, find-device or
// lock-screen request, as the serving side decodes it; the first byte picks
// the message. Whatever is accepted must be cleaned without trouble and
// come back unchanged from its own encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "feature/find_lock_records.hpp"
#include "feature/notification.hpp"
#include "feature/notification_privacy.hpp"
#include "session/payloads.hpp"

namespace {

using namespace vhb;

template <class T>
std::optional<T> read_back(std::span<const std::uint8_t> payload) {
  auto decoded = session::decode_payload<T>(payload);
  if (!decoded) return std::nullopt;
  auto again = session::decode_payload<T>(session::encode_payload(*decoded));
  if (!again || !(*again == *decoded)) std::abort();
  return std::move(*decoded);
}

void check_notification(std::span<const std::uint8_t> payload) {
  auto n = read_back<feature::Notification>(payload);
  if (!n) return;
  const auto cleaned = n->clean();
  // Cleaning twice changes nothing more.
  if (!(cleaned.clean() == cleaned)) std::abort();
  for (auto privacy : {feature::NotificationPrivacy::block, feature::NotificationPrivacy::app_name_only,
                       feature::NotificationPrivacy::title, feature::NotificationPrivacy::title_and_body}) {
    (void)feature::apply_notification_privacy(*n, privacy);
  }
}

void check_reply(std::span<const std::uint8_t> payload) {
  auto r = read_back<feature::NotifyReplyPayload>(payload);
  if (!r) return;
  (void)feature::notification_key_fits(r->key);
  (void)feature::clean_notification_text(r->text, feature::kNotificationReplyLimit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> payload(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0: check_notification(payload); break;
    case 1: check_reply(payload); break;
    case 2:
      if (auto d = read_back<feature::NotifyDismissPayload>(payload)) (void)feature::notification_key_fits(d->key);
      break;
    case 3: (void)read_back<feature::FindRequest>(payload); break;
    default: (void)read_back<session::EmptyPayload>(payload); break;
  }
  return 0;
}
