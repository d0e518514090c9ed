#include "session/error_reply.hpp"

namespace vhb::session {

rt::Task<void> reply_error(SessionStream& stream, protocol::ErrorPayload payload) {
  (void)co_await stream.send(protocol::MessageType::Error, payload);
  (void)co_await stream.finish();
}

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
