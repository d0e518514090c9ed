#pragma once
// The state all copies of a Session share (for the session layer's own code).
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "rt/clock.hpp"
#include "rt/event.hpp"
#include "rt/mpsc.hpp"
#include "rt/semaphore.hpp"
#include "session/seen_stream_ids.hpp"
#include "session/session.hpp"

namespace vhb::session {

struct SessionState {
  rt::Executor ex;
  identity::DeviceInfo peer;
  crypto::SecretBytes stream_root;
  std::shared_ptr<transport::Connection> connection;
  rt::CancellationToken cancel;
  // Close requests for the control writer, which owns the receiving side.
  rt::Sender<std::string> close_requests;
  // Set whenever something for the control writer arrives (a close request,
  // a message code from the control reader), so that it waits on one thing.
  std::shared_ptr<rt::Event> control_wake = std::make_shared<rt::Event>();
  // What the control writer last heard of the peer: when, and an event set
  // (and replaced) at each message, for a liveness probe to wait on.
  rt::Instant last_heard{};
  std::shared_ptr<rt::Event> heard = std::make_shared<rt::Event>();
  // A liveness probe wants a Ping sent now; the control writer sends it.
  bool ping_wanted = false;
  mutable std::shared_mutex grants_mutex;
  protocol::Grants grants;
  NegotiatedCapabilities capabilities;
  SessionId session_id{};
  rt::AsyncMutex inbound_mutex;
  rt::Receiver<SessionStream> inbound;
  SeenStreamIds seen_stream_ids;
  // mark_closed() may run on a worker-pool thread too: the trust store's
  // change hook asks the connection manager for a live session, and
  // is_closed() records a transport that has ended.
  mutable std::mutex close_mutex;
  std::optional<std::string> close_reason;
};

}  // namespace vhb::session
