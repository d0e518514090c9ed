/*
 * Takes a request to another device step by step and puts a failed step into words. The steps feed
 * each other: connect_for gives a session, open_road_stream consumes it for a stream,
 * exchange_one_payload sends and waits on that stream, and close_road_stream ends it. Each wraps
 * its failure in a RoadError, which the three text functions pass through family_text; they differ
 * only in what they make of a failure that is no node error.
 */
#include "agent/road.hpp"

#include <fmt/format.h>

#include "session/extended_error.hpp"
#include "rt/deadline.hpp"
#include "session/feature_stream.hpp"

namespace vhb::agent {

namespace {

std::string timed_out_text(const ReplyTimedOut& t) {
  return fmt::format("timed out waiting for {}", protocol::message_kind_name(t.expected));
}

// The node's errors read the same in every family.
template <class StreamText>
std::string family_text(const RoadError& error, StreamText stream_text) {
  if (const auto* node_error = std::get_if<node::NodeError>(&error)) return node_error->display();
  if (const auto* session_error = std::get_if<session::SessionError>(&error))
    return stream_text(session_error->display(), session_error);
  // The null pointer tells stream_text that no session error stands behind the text, only a
  // timeout.
  return stream_text(timed_out_text(std::get<ReplyTimedOut>(error)), nullptr);
}

}  // namespace

std::string node_level_text(const RoadError& error) {
  return family_text(error, [](std::string text, const session::SessionError*) { return "session: " + text; });
}

std::string feature_service_text(const RoadError& error) {
  return family_text(error, [](std::string text, const session::SessionError* e) {
    // The feature rules need the session error itself, not its text, so it is passed along; a
    // timeout has none and keeps its plain wording.
    return e ? session::ExtendedError::from_session_error(*e).display() : text;
  });
}

std::string print_text(const RoadError& error) {
  return family_text(error, [](std::string text, const session::SessionError*) { return "print: " + text; });
}

rt::Task<RoadResult<session::Session>> connect_for(std::shared_ptr<node::Node> node, identity::DeviceId device,
                                                   protocol::Capability capability) {
  auto connecting = node->connect_for_feature(device, capability);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return RoadError(connected.error());
  co_return std::move(*connected);
}

rt::Task<RoadResult<session::SessionStream>> open_road_stream(session::Session session,
                                                              protocol::Capability capability) {
  auto opening = session::open_feature_stream(std::move(session), capability);
  auto opened = co_await std::move(opening);
  if (!opened) co_return RoadError(opened.error());
  co_return std::move(*opened);
}

rt::Task<RoadResult<std::vector<std::uint8_t>>> exchange_one_payload(session::SessionStream& stream,
                                                                     protocol::MessageType type,
                                                                     std::vector<std::uint8_t> payload,
                                                                     protocol::MessageType expected,
                                                                     rt::Duration limit) {
  // The send runs outside the limit: the wait is timed only once the message is out, so a slow
  // send does not shorten the peer's time to answer.
  auto sending = stream.writer().send_payload(type, std::move(payload));
  auto sent = co_await std::move(sending);
  if (!sent) co_return RoadError(sent.error());
  auto receiving = stream.reader().recv_payload(expected);
  // Two layers come back: the outer result is empty when the limit passed, the inner one holds the
  // payload or the session error of the receive. The outer must be tested first. With
  // never_cancelled, no cancellation token ends this wait.
  auto answered = co_await rt::with_deadline(rt::never_cancelled(), limit, std::move(receiving));
  if (!answered) {
    // A silent peer: the stream goes without its orderly end.
    stream = session::SessionStream();
    co_return RoadError(ReplyTimedOut{expected});
  }
  // Unlike after a timeout, the stream is left in place here, and so it is when the send fails.
  if (!*answered) co_return RoadError(answered->error());
  co_return std::move(**answered);
}

rt::Task<RoadResult<void>> close_road_stream(session::SessionStream& stream) {
  auto closing = stream.close();
  auto closed = co_await std::move(closing);
  if (!closed) co_return RoadError(closed.error());
  co_return RoadResult<void>();
}

}  // namespace vhb::agent
