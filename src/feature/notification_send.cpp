/*
 * Sends a notification, a reply or a dismissal over a session and reports whether the other device
 * acknowledged it. Each request is checked locally with the same key and text rules the serving
 * side applies, so input that would be refused there opens no stream. What passes goes through one
 * shared exchange: open a stream, send one payload, wait for the Ack, close. Where the result is a
 * bool, true means acknowledged and false means deliberately not sent; refusals, timeouts and
 * stream failures come back as errors.
 */
#include "feature/notification_send.hpp"

#include <fmt/format.h>

#include <utility>

#include "codec/text.hpp"
#include "feature/notification_feature.hpp"
#include "rt/deadline.hpp"
#include "session/extended_error.hpp"
#include "session/feature_stream.hpp"

namespace vhb::feature {

namespace {

using protocol::MessageType;
using session::ExtendedError;
using session::ExtendedResult;

ExtendedError notification_refusal(std::string_view message) { return ExtendedError::failed(std::string(message)); }

// The other device's error replies read as the feature's errors.
ExtendedError notification_stream_error(session::SessionError error) {
  return ExtendedError::from_session_error(std::move(error));
}

// Opens a stream, sends the one message and waits for the Ack. Once the Ack
// is in, the request has succeeded: how the close goes does not change that.
rt::Task<ExtendedResult<void>> send_and_await_ack(session::Session session, MessageType type,
                                                  std::vector<std::uint8_t> payload) {
  auto opening = session::open_feature_stream(std::move(session), protocol::Capability::Notification);
  auto stream = co_await std::move(opening);
  if (!stream) co_return notification_stream_error(stream.error());
  auto sending = stream->writer().send_payload(type, std::move(payload));
  auto sent = co_await std::move(sending);
  if (!sent) co_return notification_stream_error(sent.error());
  auto receiving = stream->recv<session::EmptyPayload>(MessageType::Ack);
  const rt::Duration limit = kNotificationAckLimit;
  // The limit covers only this wait; opening and sending have finished before it starts. The token
  // never fires, so an empty outer result is read as a timeout, while the inner result carries
  // what the receive itself returned.
  auto acked = co_await rt::with_deadline(rt::never_cancelled(), limit, std::move(receiving));
  if (!acked) {
    co_return notification_refusal(
        fmt::format("timed out waiting for {}", protocol::message_kind_name(MessageType::Ack)));
  }
  if (!*acked) co_return notification_stream_error(acked->error());
  auto closing = stream->close();
  (void)co_await std::move(closing);
  co_return ExtendedResult<void>();
}

}  // namespace

rt::Task<ExtendedResult<bool>> send_notification_on(session::Session session, Notification notification,
                                                    NotificationPrivacy privacy) {
  // Privacy is applied before encoding, so a withheld title or body is never part of the payload.
  auto allowed = apply_notification_privacy(notification, privacy);
  if (!allowed) co_return false;
  // The name is already cleaned here: one that held only control characters is empty and gets the
  // text the serving side would have replied with.
  if (allowed->app.empty()) co_return notification_refusal(kNoAppNameReply);
  auto exchanging = send_and_await_ack(std::move(session), MessageType::Notify, session::encode_payload(*allowed));
  auto done = co_await std::move(exchanging);
  if (!done) co_return done.error();
  co_return true;
}

rt::Task<ExtendedResult<void>> reply_notification_on(session::Session session, std::string key, std::string text) {
  // The cleaned text is what goes out: of 1200 printable characters the first 1000 are sent.
  std::string cleaned = clean_notification_text(text, kNotificationReplyLimit);
  // A bad key gets the same answer as a blank text, as the serving side gives.
  if (!notification_key_fits(key) || codec::trim_white_space(cleaned).empty())
    co_return notification_refusal(kEmptyReply);
  NotifyReplyPayload payload{std::move(key), std::move(cleaned)};
  auto exchanging = send_and_await_ack(std::move(session), MessageType::NotifyReply, session::encode_payload(payload));
  co_return co_await std::move(exchanging);
}

rt::Task<ExtendedResult<bool>> dismiss_notification_on(session::Session session, std::string key) {
  const auto& versions = session.capabilities();
  const auto version = versions.find(protocol::Capability::Notification);
  // A peer without the capability and one at version 1 both give false; version 2 goes on. This
  // precedes the key check, so a bad key for an older peer also gives false, not a refusal. The
  // lookup must stay ahead of the move of the session below.
  if (version == versions.end() || version->second < kNotificationDismissVersion) co_return false;
  if (!notification_key_fits(key)) co_return notification_refusal(kBadNotificationKey);
  NotifyDismissPayload payload{std::move(key)};
  auto exchanging =
      send_and_await_ack(std::move(session), MessageType::NotifyDismiss, session::encode_payload(payload));
  auto done = co_await std::move(exchanging);
  if (!done) co_return done.error();
  co_return true;
}

}  // namespace vhb::feature
