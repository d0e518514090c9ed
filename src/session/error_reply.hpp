#pragma once
// The error reply with which a service answers a request it cannot serve:
// one Error message, then the end of the sending direction. Failures are not
// reported: the peer, if still reading, gets the Error and then the end.
#include <string_view>

#include "protocol/error_payload.hpp"
#include "session/session_stream.hpp"

namespace vhb::session {

rt::Task<void> reply_error(SessionStream& stream, protocol::ErrorPayload payload);
// The same on a stream's sending half, while another task owns the receiving one.
rt::Task<void> reply_error(SessionStreamWriter& writer, protocol::ErrorPayload payload);
rt::Task<void> reply_error(SessionStream& stream, protocol::ErrorCode code, std::string_view message);

// The same operation under the name the feature services use.
rt::Task<void> reply_feature_error(SessionStream& stream, protocol::ErrorPayload payload);
rt::Task<void> reply_feature_error(SessionStream& stream, protocol::ErrorCode code, std::string_view message);

}  // namespace vhb::session
