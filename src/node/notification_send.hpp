#pragma once
// The asking side of mirrored notifications: one Notify, NotifyReply or
// NotifyDismiss on a "notification" stream of a session in hand, answered by
// the other device's Ack. The Node operations of the same names get the
// session first (policy, then the live session or a dial) and call these.
#include <chrono>
#include <cstdint>
#include <string>

#include "feature/notification.hpp"
#include "feature/notification_privacy.hpp"
#include "node/node_error.hpp"
#include "rt/task.hpp"
#include "session/session.hpp"

namespace vhb::node {

// The first version of the notification stream that serves NotifyDismiss.
inline constexpr std::uint16_t kNotificationDismissVersion = 2;
// How long a request waits for the other device's Ack: longer than any
// notification server takes, short enough that a peer that never answers
// does not hold the request for good.
inline constexpr std::chrono::seconds kNotificationAckLimit{120};

// False when `privacy` blocks the notification: then nothing is sent.
rt::Task<NodeResult<bool>> send_notification_on(session::Session session, feature::Notification notification,
                                                feature::NotificationPrivacy privacy);
// The reply text is cleaned (not trimmed) before it goes out.
rt::Task<NodeResult<void>> reply_notification_on(session::Session session, std::string key, std::string text);
// False when the other device's notification stream is too old to dismiss.
rt::Task<NodeResult<bool>> dismiss_notification_on(session::Session session, std::string key);

}  // namespace vhb::node
