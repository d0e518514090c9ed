/*
 * The overloads all end in the one that takes a writer; the others build the payload or pick the
 * stream's writer.
 */
#include "session/error_reply.hpp"

namespace vhb::session {

// The end is written even when the Error could not be sent.
rt::Task<void> reply_error(SessionStreamWriter& writer, protocol::ErrorPayload payload) {
  (void)co_await writer.send(protocol::MessageType::Error, payload);
  (void)co_await writer.write_end();
}

rt::Task<void> reply_error(SessionStream& stream, protocol::ErrorPayload payload) {
  co_await reply_error(stream.writer(), std::move(payload));
}

// The view must still be valid when the body starts to run; from then on the payload holds its own
// copy.
rt::Task<void> reply_error(SessionStream& stream, protocol::ErrorCode code, std::string_view message) {
  protocol::ErrorPayload payload{code, std::string(message)};
  co_await reply_error(stream, std::move(payload));
}

rt::Task<void> reply_feature_error(SessionStream& stream, protocol::ErrorPayload payload) {
  co_await reply_error(stream, std::move(payload));
}

rt::Task<void> reply_feature_error(SessionStream& stream, protocol::ErrorCode code, std::string_view message) {
  protocol::ErrorPayload payload{code, std::string(message)};
  co_await reply_error(stream, std::move(payload));
}

}  // namespace vhb::session
