/*
 * Carries the asking end of a remote input session from connection to close. start_remote_input
 * gets a device session from the node and hands it to open_remote_input, which gives back a
 * RemoteInput only after the ready message has arrived. That value is then lent to
 * send_input_events for each batch of events and finally moved into close_remote_input.
 */
#include "agent/remote_input.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "crypto/random.hpp"
#include "rt/deadline.hpp"
#include "session/feature_stream.hpp"

namespace vhb::agent {

// Zero-padded, so each id has 19 characters: the number 0x2a gives "in-000000000000002a".
std::string new_input_session_id() { return fmt::format("in-{:016x}", crypto::random_u64()); }

rt::Task<session::ExtendedResult<RemoteInput>> open_remote_input(session::Session session) {
  using session::ExtendedError;
  auto opening = session::open_feature_stream(std::move(session), protocol::Capability::RemoteInput);
  auto opened = co_await std::move(opening);
  if (!opened) co_return ExtendedError::session(opened.error());
  RemoteInput input{std::move(*opened)};
  auto waiting = input.stream.reader().recv_payload(protocol::MessageType::InputReady);
  auto ready = co_await rt::with_deadline(rt::never_cancelled(), kInputReadyLimit, std::move(waiting));
  // Two layers to unpack: an empty `ready` means the deadline passed, as this wait has no
  // cancelling token, while an error inside it came from the stream itself.
  if (!ready) co_return ExtendedError::declined();
  if (!*ready) co_return ExtendedError::from_session_error(ready->error());
  auto empty = session::decode_payload<session::EmptyPayload>(**ready);
  if (!empty) co_return ExtendedError::session(empty.error());
  co_return std::move(input);
}

rt::Task<node::NodeResult<RemoteInput>> start_remote_input(std::shared_ptr<node::Node> node,
                                                           identity::DeviceId device) {
  auto connecting = node->connect_for_feature(device, protocol::Capability::RemoteInput);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return connected.error();
  auto opening = open_remote_input(std::move(*connected));
  auto opened = co_await std::move(opening);
  if (!opened) co_return node::NodeError::feature(opened.error());
  co_return std::move(*opened);
}

// Taken by value, so the coroutine owns the stream until the close has finished.
rt::Task<void> close_remote_input(RemoteInput input) { (void)co_await input.stream.close(); }

rt::Task<session::SessionResult<void>> send_input_events(RemoteInput& input, std::vector<feature::InputEvent> events) {
  // 150 events go out as 0-63, 64-127 and 128-149; an empty list sends nothing and succeeds. After
  // a failure the earlier batches are already sent, and the error does not say how many.
  for (std::size_t start = 0; start < events.size(); start += kInputEventsPerMessage) {
    const std::size_t end = std::min(events.size(), start + kInputEventsPerMessage);
    feature::InputEventsPayload batch;
    batch.events.assign(std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(start)),
                        std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(end)));
    auto sent = co_await input.stream.send(protocol::MessageType::InputEvents, batch);
    if (!sent) co_return sent.error();
  }
  co_return session::SessionResult<void>();
}

}  // namespace vhb::agent
