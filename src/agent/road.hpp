#pragma once
// The road of a request to another device, in steps that the methods
// compose: the session (the policy's switch first, then the live session or
// a dial), one feature stream, one message out and its answer back within a
// limit, the orderly close. A failure keeps what went wrong; the method's
// family turns it into the request's text.
#include <boost/system/result.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "node/node.hpp"
#include "protocol/message_type.hpp"
#include "rt/clock.hpp"
#include "session/payloads.hpp"
#include "session/session.hpp"
#include "session/session_stream.hpp"

namespace vhb::agent {

// How long a one-message request waits for its answer unless its method
// sets a limit: longer than the other side's 90 s consent prompt.
inline constexpr std::chrono::seconds kExchangeReplyLimit{120};

// The answer did not come within the limit; the stream was dropped.
struct ReplyTimedOut {
  protocol::MessageType expected;
  bool operator==(const ReplyTimedOut&) const = default;
};

// A step of the road that failed: reaching the device (a node error, the
// policy's refusal included), the stream, or the wait for the answer.
using RoadError = std::variant<node::NodeError, session::SessionError, ReplyTimedOut>;

template <class T>
using RoadResult = boost::system::result<T, RoadError>;

// The three ways a method shows a road failure.
// Node-level: a stream failure reads "session: " and the session error.
std::string node_level_text(const RoadError& error);
// Feature-service: a stream failure through the feature-error rules
// ("declined on the other device", "not available on that device: ...").
std::string feature_service_text(const RoadError& error);
// Print: every failure after the session is up reads "print: " and its text.
std::string print_text(const RoadError& error);

rt::Task<RoadResult<session::Session>> connect_for(std::shared_ptr<node::Node> node, identity::DeviceId device,
                                                   protocol::Capability capability);

rt::Task<RoadResult<session::SessionStream>> open_road_stream(session::Session session,
                                                              protocol::Capability capability);

// Sends one message and waits at most `limit` for the next one, which must be
// of type `expected`; gives its payload. Past the limit the stream is dropped
// (left empty) without its orderly end.
rt::Task<RoadResult<std::vector<std::uint8_t>>> exchange_one_payload(session::SessionStream& stream,
                                                                     protocol::MessageType type,
                                                                     std::vector<std::uint8_t> payload,
                                                                     protocol::MessageType expected,
                                                                     rt::Duration limit = kExchangeReplyLimit);

template <class Reply, class Payload>
rt::Task<RoadResult<Reply>> exchange_one(session::SessionStream& stream, protocol::MessageType type, Payload payload,
                                         protocol::MessageType expected, rt::Duration limit = kExchangeReplyLimit) {
  auto exchanging = exchange_one_payload(stream, type, session::encode_payload(payload), expected, limit);
  auto answer = co_await std::move(exchanging);
  if (!answer) co_return answer.error();
  auto decoded = session::decode_payload<Reply>(*answer);
  if (!decoded) co_return RoadError(decoded.error());
  co_return std::move(*decoded);
}

// The orderly end: ours sent, the peer's awaited for a while.
rt::Task<RoadResult<void>> close_road_stream(session::SessionStream& stream);

}  // namespace vhb::agent
