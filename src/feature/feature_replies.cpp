/*
 * Answers feature calls on their stream: a handler runs when its service is available, otherwise
 * the peer gets an Error, and one-shot requests end with an Ack or Error followed by a close.
 */
#include "feature/feature_replies.hpp"

#include <string>
#include <utility>

#include "codec/codec.hpp"
#include "feature/feature_context.hpp"
#include "session/error_reply.hpp"

namespace vhb::feature {

void publish_refusal(const FeatureCall& call, std::string_view feature, std::string reason) {
  // `feature` is only a view, so its text is copied and the event does not depend on the caller's
  // storage.
  call.ctx->emit(FeatureRefused{call.from, std::string(feature), std::move(reason)});
}

rt::Task<void> answer_not_supported(FeatureCall& call) {
  const std::string message = std::string(codec::wire_name(call.kind)) + ": not supported on this device";
  co_await session::reply_error(call.stream, protocol::ErrorCode::NotSupported, message);
  (void)co_await call.stream.close();
}

rt::Task<void> serve_if_built(FeatureCall& call, bool available, FeatureHandler serve) {
  if (!available) {
    co_await answer_not_supported(call);
    co_return;
  }
  co_await serve(call);
}

rt::Task<session::SessionResult<void>> answer_and_close(session::SessionStream& stream,
                                                        std::optional<protocol::ErrorPayload> error) {
  session::SessionResult<void> sent;
  if (error) {
    sent = co_await stream.send(protocol::MessageType::Error, *error);
  } else {
    sent = co_await stream.send_empty(protocol::MessageType::Ack);
  }
  // Runs after a failed send too, so a send error does not skip the close.
  auto closed = co_await stream.close();
  // When both steps fail, the send's error is returned and the close's is dropped.
  if (!sent) co_return sent;
  co_return closed;
}

}  // namespace vhb::feature
