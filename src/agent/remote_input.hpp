#pragma once
// Remote input, the requesting side: an input session is one long-lived
// remote_input stream to another device, opened once the other device has
// said it is ready and kept by the agent under a random id between requests.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "session/extended_error.hpp"
#include "feature/input_event.hpp"
#include "node/node.hpp"
#include "rt/semaphore.hpp"
#include "session/session.hpp"
#include "session/session_stream.hpp"

namespace vhb::agent {

// Longer than the other device's 60 s consent prompt.
inline constexpr std::chrono::seconds kInputReadyLimit{65};
inline constexpr std::size_t kInputEventsPerMessage = 64;
inline constexpr std::string_view kUnknownInputSession = "unknown input session";

// An open input session's stream, past the ready handshake. Dropping it
// drops the stream without the orderly end.
struct RemoteInput {
  session::SessionStream stream;
};

// The agent's open input sessions. Every look-up, send, insert and removal
// holds the mutex, sends and closes included, so the events of one request
// reach their stream whole and a stop never cuts a batch.
struct InputSessions {
  rt::AsyncMutex mutex;
  std::unordered_map<std::string, RemoteInput> open;
};

// "in-" and 64 random bits as 16 lower-case hex digits.
std::string new_input_session_id();

// Opens the remote_input stream on `session` and waits up to 65 s for the
// other device's InputReady; its refusal reads as the feature error it is,
// silence as declined.
rt::Task<session::ExtendedResult<RemoteInput>> open_remote_input(session::Session session);

// The policy's check and the device session, then open_remote_input.
rt::Task<node::NodeResult<RemoteInput>> start_remote_input(std::shared_ptr<node::Node> node, identity::DeviceId device);

// The orderly end; how it goes is not reported.
rt::Task<void> close_remote_input(RemoteInput input);

// Sends `events` in order as InputEvents messages of up to 64 events, each
// written before the next is built; the first failure stops the sending.
rt::Task<session::SessionResult<void>> send_input_events(RemoteInput& input, std::vector<feature::InputEvent> events);

}  // namespace vhb::agent
