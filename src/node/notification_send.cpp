/*
 * Carries one notification request to another device and waits for its Ack, turning failures into
 * feature errors. The free functions check and encode their arguments, then move the session into
 * one shared exchange that opens a stream, writes the message, waits and closes. The Node methods
 * first obtain a session for the device and then delegate to those functions. Local checks come
 * before the stream is opened, so a request they stop puts no message on the wire.
 */
#include "node/notification_send.hpp"

#include <fmt/format.h>

#include <utility>

#include "codec/text.hpp"
#include "session/extended_error.hpp"
#include "node/node.hpp"
#include "node/notification_feature.hpp"
#include "rt/deadline.hpp"
#include "session/feature_stream.hpp"

namespace vhb::node {

namespace {

using session::ExtendedError;
using protocol::MessageType;

NodeError notification_refusal(std::string_view message) {
  return NodeError::feature(ExtendedError::failed(std::string(message)));
}

// The other device's error replies read as the feature's errors.
NodeError notification_stream_error(session::SessionError error) {
  return NodeError::feature(ExtendedError::from_session_error(std::move(error)));
}

// Opens a stream, sends the one message and waits for the Ack. Once the Ack
// is in, the request has succeeded: how the close goes does not change that.
rt::Task<NodeResult<void>> send_and_await_ack(session::Session session, MessageType type,
                                              std::vector<std::uint8_t> payload) {
  auto opening = session::open_feature_stream(std::move(session), protocol::Capability::Notification);
  auto stream = co_await std::move(opening);
  // Failures up to the Ack return early and skip the explicit close further down; the stream
  // object then simply ends with the coroutine.
  if (!stream) co_return notification_stream_error(stream.error());
  auto sending = stream->writer().send_payload(type, std::move(payload));
  auto sent = co_await std::move(sending);
  if (!sent) co_return notification_stream_error(sent.error());
  auto receiving = stream->recv<session::EmptyPayload>(MessageType::Ack);
  const rt::Duration limit = kNotificationAckLimit;
  // The limit covers the wait for the Ack alone: opening the stream and sending were awaited
  // before it, outside the 120 seconds.
  auto acked = co_await rt::with_deadline(rt::never_cancelled(), limit, std::move(receiving));
  if (!acked) {
    co_return notification_refusal(
        fmt::format("timed out waiting for {}", protocol::message_kind_name(MessageType::Ack)));
  }
  // Two layers of result: the outer one was empty if the deadline passed, the inner one holds the
  // receive's own error. Only when both are good has the Ack arrived.
  if (!*acked) co_return notification_stream_error(acked->error());
  auto closing = stream->close();
  (void)co_await std::move(closing);
  co_return NodeResult<void>();
}

}  // namespace

rt::Task<NodeResult<bool>> send_notification_on(session::Session session, feature::Notification notification,
                                                feature::NotificationPrivacy privacy) {
  auto allowed = feature::apply_notification_privacy(notification, privacy);
  if (!allowed) co_return false;
  // The name is tested on the result of the privacy step, which is also what gets encoded, not on
  // the notification passed in.
  if (allowed->app.empty()) co_return notification_refusal(kNoAppNameReply);
  auto exchanging = send_and_await_ack(std::move(session), MessageType::Notify, session::encode_payload(*allowed));
  auto done = co_await std::move(exchanging);
  // Callers can tell three outcomes apart: false for blocked by privacy, an error for a failed
  // exchange, true for acknowledged.
  if (!done) co_return done.error();
  co_return true;
}

rt::Task<NodeResult<void>> reply_notification_on(session::Session session, std::string key, std::string text) {
  // Cleaning comes before the blank test, so a text with nothing but white space left after it is
  // refused too. Trimming serves the test alone: the payload takes the untrimmed text.
  std::string cleaned = feature::clean_notification_text(text, feature::kNotificationReplyLimit);
  // A bad key gets the same answer as a blank text, as the serving side gives.
  if (!feature::notification_key_fits(key) || codec::trim_white_space(cleaned).empty())
    co_return notification_refusal(kEmptyReply);
  feature::NotifyReplyPayload payload{std::move(key), std::move(cleaned)};
  auto exchanging = send_and_await_ack(std::move(session), MessageType::NotifyReply, session::encode_payload(payload));
  co_return co_await std::move(exchanging);
}

rt::Task<NodeResult<bool>> dismiss_notification_on(session::Session session, std::string key) {
  const auto& versions = session.capabilities();
  const auto version = versions.find(protocol::Capability::Notification);
  // A device that lists no notification stream, or version 1, gives false; version 2 goes on. This
  // precedes the key check, so a bad key for an old device also gives false, not an error. The
  // lookup must stay ahead of the move of the session below.
  if (version == versions.end() || version->second < kNotificationDismissVersion) co_return false;
  if (!feature::notification_key_fits(key)) co_return notification_refusal(kBadNotificationKey);
  feature::NotifyDismissPayload payload{std::move(key)};
  auto exchanging =
      send_and_await_ack(std::move(session), MessageType::NotifyDismiss, session::encode_payload(payload));
  auto done = co_await std::move(exchanging);
  if (!done) co_return done.error();
  co_return true;
}

rt::Task<NodeResult<bool>> Node::send_notification(identity::DeviceId device, feature::Notification notification,
                                                   feature::NotificationPrivacy privacy) {
  auto connecting = connect_for_feature(device, protocol::Capability::Notification);
  auto session = co_await std::move(connecting);
  // The session comes first, so a failure to connect is reported even for a notification that the
  // privacy setting would have blocked.
  if (!session) co_return session.error();
  auto sending = send_notification_on(std::move(*session), std::move(notification), privacy);
  co_return co_await std::move(sending);
}

rt::Task<NodeResult<void>> Node::reply_notification(identity::DeviceId device, std::string key, std::string text) {
  auto connecting = connect_for_feature(device, protocol::Capability::Notification);
  auto session = co_await std::move(connecting);
  if (!session) co_return session.error();
  auto replying = reply_notification_on(std::move(*session), std::move(key), std::move(text));
  co_return co_await std::move(replying);
}

rt::Task<NodeResult<bool>> Node::dismiss_notification(identity::DeviceId device, std::string key) {
  auto connecting = connect_for_feature(device, protocol::Capability::Notification);
  auto session = co_await std::move(connecting);
  if (!session) co_return session.error();
  auto dismissing = dismiss_notification_on(std::move(*session), std::move(key));
  co_return co_await std::move(dismissing);
}

}  // namespace vhb::node
