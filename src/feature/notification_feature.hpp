#pragma once
// The serving side of mirrored notifications: one Notify, NotifyReply or
// NotifyDismiss per stream, handed to the notification providers and
// answered with Ack or an error reply.
#include "feature/feature_call.hpp"
#include "rt/task.hpp"

namespace vhb::feature {

inline constexpr std::string_view kBadNotificationKey = "bad notification key";
inline constexpr std::string_view kEmptyReply = "empty reply";
inline constexpr std::string_view kNoAppNameReply = "notification without app name";
inline constexpr std::string_view kNoAppNameReason = "empty app";

// Serves one "notification" stream with the context's slots 7 and 12; every
// failure is published as feature_refused.
rt::Task<void> serve_notification_stream(FeatureCall& call);

}  // namespace vhb::feature
