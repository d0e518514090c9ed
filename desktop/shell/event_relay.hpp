#pragma once
// The node-event relay: carries the back end's pushes to the page, raises
// their notices and the window's own reactions, restarts an attached back
// end that went away, and ends the application when the hosted agent stops.
// The hosted agent's events come typed: their JSON is written once, for the
// page.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "edge/edge_control.hpp"
#include "productivity/shell_notifications.hpp"
#include "rt/task.hpp"
#include "shell/backend.hpp"
#include "shell/relay_event.hpp"

namespace vhb::shell {

struct EventRelay {
  rt::Executor io;  // the runtime's, where the relay runs
  std::shared_ptr<Bridge> bridge;
  std::optional<std::filesystem::path> downloads;  // for a restarted back end
  productivity::NodeEventNotifier notifier;        // no notices while it has no `show`
  std::shared_ptr<edge::EdgeControl> edge;         // a session-ended stops its crossing
  // At the start and whenever the back end is replaced.
  std::function<void()> backend_changed;
  // The hosted agent stopped: the application's orderly end.
  std::function<rt::Task<void>()> agent_stopped;
};

// Runs until the hosted agent stops.
rt::Task<void> run_event_relay(EventRelay relay);

// One event: to the page, to the notices, to the window.
void hand_on_event(const EventRelay& relay, const RelayEvent& event);

}  // namespace vhb::shell
