/*
 * Serves one request per stream: a single envelope is read, routed by message type to the dismiss,
 * reply or notify handler, and the handler's outcome becomes one emitted event. The handlers share
 * a shape: decode, check the content, call the provider, acknowledge, return the success event.
 * Content that fails a check gets an error reply on the stream as well as an error for the local
 * side, while a failed read or decode only returns the error. The Ack follows the provider call,
 * so the asking device hears of success only after that call has returned.
 */
#include "feature/notification_feature.hpp"

#include <string>
#include <utility>

#include "codec/text.hpp"
#include "feature/feature_context.hpp"
#include "feature/notification.hpp"
#include "protocol/error_payload.hpp"
#include "session/error_reply.hpp"
#include "session/extended_error.hpp"
#include "session/payloads.hpp"

namespace vhb::feature {

namespace {

using session::ExtendedError;
using Outcome = boost::system::result<FeatureEvent, ExtendedError>;

// Ack, then the end. A lost Ack fails the request; how the close goes does not.
rt::Task<boost::system::result<void, ExtendedError>> acknowledge(session::SessionStream& stream) {
  // The provider has already acted by now, so a failure here reports the request as failed without
  // undoing what was shown, replied or dismissed.
  auto sent = co_await stream.send_empty(protocol::MessageType::Ack);
  if (!sent) co_return ExtendedError::session(sent.error());
  (void)co_await stream.close();
  co_return boost::system::result<void, ExtendedError>();
}

// One key serves two meanings: the sink is asked to withdraw the peer's mirrored notification, the
// replier to dismiss one of this device's own. Both calls take the key by copy because the event
// at the end still needs it.
rt::Task<Outcome> serve_dismiss(FeatureCall& call, const protocol::Envelope& envelope) {
  auto request = session::decode_payload<NotifyDismissPayload>(envelope.p);
  if (!request) co_return ExtendedError::session(request.error());
  // An empty key or one of 257 bytes is refused here, before either provider sees it.
  if (!notification_key_fits(request->key)) {
    co_await session::reply_feature_error(call.stream, protocol::ErrorCode::BadRequest, kBadNotificationKey);
    co_return ExtendedError::failed(std::string(kBadNotificationKey));
  }
  // A dismiss is acknowledged even when neither provider could act on it.
  (void)co_await call.ctx->services.notification_sink->dismiss(call.peer, request->key);
  (void)co_await call.ctx->services.notification_reply->dismiss(request->key);
  auto acked = co_await acknowledge(call.stream);
  if (!acked) co_return acked.error();
  co_return NotificationDismissed{call.from, std::move(request->key)};
}

rt::Task<Outcome> serve_reply(FeatureCall& call, const protocol::Envelope& envelope) {
  auto request = session::decode_payload<NotifyReplyPayload>(envelope.p);
  if (!request) co_return ExtendedError::session(request.error());
  // Cleaning comes before the blank check, so a text made only of dropped control characters
  // counts as empty. Trimming serves the check alone; the provider gets the text with its outer
  // white space.
  std::string text = clean_notification_text(request->text, kNotificationReplyLimit);
  if (!notification_key_fits(request->key) || codec::trim_white_space(text).empty()) {
    co_await session::reply_feature_error(call.stream, protocol::ErrorCode::BadRequest, kEmptyReply);
    co_return ExtendedError::failed(std::string(kEmptyReply));
  }
  auto replied = co_await call.ctx->services.notification_reply->reply(request->key, std::move(text));
  if (!replied) {
    co_await session::reply_feature_error(call.stream, protocol::ErrorCode::NotSupported, replied.error());
    co_return ExtendedError::not_available(replied.error());
  }
  auto acked = co_await acknowledge(call.stream);
  if (!acked) co_return acked.error();
  co_return NotificationReplied{call.from, std::move(request->key)};
}

// Takes the envelope by value because expect consumes it. Since the dispatcher sends every type it
// doesn't name here, this expect is what turns away unrelated messages.
rt::Task<Outcome> serve_notify(FeatureCall& call, protocol::Envelope envelope) {
  auto checked = std::move(envelope).expect(protocol::MessageType::Notify);
  if (!checked) co_return ExtendedError::session(session::SessionError::from_protocol(checked.error()));
  auto received = session::decode_payload<Notification>(checked->p);
  if (!received) co_return ExtendedError::session(received.error());
  // The sender's privacy level is not on the wire; only the cleaning is redone.
  Notification notification = received->clean();
  // Tested after cleaning, so a name that held only control characters is refused too. The peer
  // and the local event get different wordings.
  if (notification.app.empty()) {
    co_await session::reply_feature_error(call.stream, protocol::ErrorCode::BadRequest, kNoAppNameReply);
    co_return ExtendedError::failed(std::string(kNoAppNameReason));
  }
  // Passed as a copy, since the same notification moves into the event once the Ack is out.
  auto shown = co_await call.ctx->services.notification_sink->show(call.peer, notification);
  if (!shown) {
    co_await session::reply_feature_error(call.stream, protocol::ErrorCode::Internal, shown.error());
    co_return ExtendedError::session(session::SessionError::protocol(shown.error()));
  }
  auto acked = co_await acknowledge(call.stream);
  if (!acked) co_return acked.error();
  co_return NotificationReceived{call.from, std::move(notification)};
}

rt::Task<Outcome> serve_one(FeatureCall& call) {
  auto envelope = co_await call.stream.recv_envelope();
  if (!envelope) co_return ExtendedError::session(envelope.error());
  // The outer result tells of a failed read; an empty value inside it means the stream ended
  // before a message came.
  if (!*envelope) co_return ExtendedError::session(session::SessionError::closed("stream ended"));
  switch ((*envelope)->ty) {
    case protocol::MessageType::NotifyDismiss: co_return co_await serve_dismiss(call, **envelope);
    case protocol::MessageType::NotifyReply: co_return co_await serve_reply(call, **envelope);
    default: co_return co_await serve_notify(call, std::move(**envelope));
  }
}

}  // namespace

rt::Task<void> serve_notification_stream(FeatureCall& call) {
  auto outcome = co_await serve_one(call);
  if (outcome) {
    call.ctx->emit(std::move(*outcome));
    co_return;
  }
  call.ctx->emit(FeatureRefused{call.from, "notification", outcome.error().display()});
}

}  // namespace vhb::feature
