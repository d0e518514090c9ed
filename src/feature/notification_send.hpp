#pragma once
// The asking side of mirrored notifications: one Notify, NotifyReply or
// NotifyDismiss on a "notification" stream of a session in hand, answered by
// the other device's Ack. The local API's requests of the same names get the
// session first (policy, then the live session or a dial) and call these.
#include <chrono>
#include <cstdint>
#include <string>

#include "feature/notification.hpp"
#include "feature/notification_privacy.hpp"
#include "rt/task.hpp"
#include "session/extended_error.hpp"
#include "session/session.hpp"

namespace vhb::feature {

// The first version of the notification stream that serves NotifyDismiss.
inline constexpr std::uint16_t kNotificationDismissVersion = 2;
// How long a request waits for the other device's Ack: longer than any
// notification server takes, short enough that a peer that never answers
// does not hold the request for good.
inline constexpr std::chrono::seconds kNotificationAckLimit{120};

// False when `privacy` blocks the notification: then nothing is sent.
rt::Task<session::ExtendedResult<bool>> send_notification_on(session::Session session, Notification notification,
                                                             NotificationPrivacy privacy);
// The reply text is cleaned (not trimmed) before it goes out.
rt::Task<session::ExtendedResult<void>> reply_notification_on(session::Session session, std::string key,
                                                              std::string text);
// False when the other device's notification stream is too old to dismiss.
rt::Task<session::ExtendedResult<bool>> dismiss_notification_on(session::Session session, std::string key);

}  // namespace vhb::feature
