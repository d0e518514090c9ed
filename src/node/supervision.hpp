#pragma once
// What the node does with the connection manager's announcements: connection
// changes become node events and every live session gets a stream loop. Also
// the presence lock, which locks this computer when a chosen device stays
// away for its grace period.
#include <atomic>
#include <cstdint>
#include <memory>

#include "connection/connection_event.hpp"
#include "identity/device_id.hpp"
#include "node/node_event.hpp"
#include "rt/broadcast.hpp"
#include "rt/cancellation.hpp"
#include "rt/task.hpp"
#include "session/session.hpp"
#include "session/session_stream.hpp"

namespace vhb::node {

class Node;

rt::Task<void> run_session_loop(std::weak_ptr<Node> node, rt::BroadcastReceiver<connection::ConnectionEvent> events);
rt::Task<void> run_stream_loop(std::shared_ptr<Node> node, session::Session session);

struct PresenceTimer {
  std::weak_ptr<Node> node;
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
  std::uint64_t started_for = 0;
  std::uint64_t grace_secs = 0;
  identity::DeviceId device;
  rt::CancellationToken cancel;
};

rt::Task<void> watch_presence_lock(std::weak_ptr<Node> node, rt::CancellationToken cancel,
                                   rt::BroadcastReceiver<NodeEvent> events);
rt::Task<void> run_presence_lock_timer(PresenceTimer timer);

}  // namespace vhb::node
