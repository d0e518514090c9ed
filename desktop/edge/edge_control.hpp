#pragma once
// Runs screen-edge crossings: one at a time, started with an input session
// the other PC grants, fed by the input hook, batched every 8 ms into the
// agent's input_events, watched by the window through "edge-state".
#include <boost/system/result.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "edge/edge_hook.hpp"
#include "rt/task.hpp"

namespace vhb::edge {

struct MonitorLayout {
  std::int32_t x = 0, y = 0, width = 0, height = 0;  // the bounding box of all monitors
  Point park;                                        // the centre of the primary monitor
};

struct Monitor {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool primary = false;
};
// The layout of the listed monitors: "no display found" for none; the
// primary is the one flagged, else the one holding (0, 0), else the first.
boost::system::result<MonitorLayout, std::string> layout_of(const std::vector<Monitor>& monitors);

// What the crossing needs of the desktop.
class EdgePlatform {
 public:
  virtual ~EdgePlatform() = default;
  virtual boost::system::result<MonitorLayout, std::string> list_monitors() = 0;
  // Starts the hook on `slot` once; every later call gives the first result.
  virtual boost::system::result<void, std::string> ensure_edge_hook(HookSlot& slot) = 0;
  virtual void warp_pointer(Point to) = 0;
};

// A local API request to the back end: the reply, or the agent's error text.
using AgentCall =
    std::function<rt::Task<boost::system::result<nlohmann::json, std::string>>(std::string method, nlohmann::json params)>;
// Sends one event with its JSON payload text to the window.
using EmitEvent = std::function<void(const std::string& name, const std::string& payload)>;

// One batch's events: consecutive moves merged, Entered and Left dropped
// (`changed` tells whether there was one).
std::vector<feature::InputEvent> batch_edge_signals(std::vector<EdgeSignal> signals, bool& changed);

class EdgeControl : public std::enable_shared_from_this<EdgeControl> {
 public:
  EdgeControl(rt::Executor io, std::shared_ptr<EdgePlatform> platform, AgentCall agent, EmitEvent emit,
              std::chrono::milliseconds batch_wait = std::chrono::milliseconds(8));

  // The status JSON text, or the error text.
  rt::Task<boost::system::result<std::string, std::string>> start_edge_crossing(std::string device, EdgeSide side);
  // Ends the crossing; gives its input session id, none when none ran.
  std::optional<std::string> stop_edge_crossing(std::optional<std::string> reason);
  // The edge_stop command: the stop, then input_stop for its session.
  rt::Task<boost::system::result<std::string, std::string>> edge_stop();
  std::string current_edge_status();
  // The running crossing's input session id, for the relay's session-ended.
  std::optional<std::string> running_session();

  HookSlot& hook_slot() { return hook_; }

 private:
  struct Pending {
    std::string device;
    EdgeSide side;
  };
  struct Session {
    std::string session;
    std::string device;
    EdgeSide side;
  };

  rt::Task<void> run_edge_session(rt::Receiver<EdgeSignal> signals, std::string session);
  void emit_edge_state();

  rt::Executor io_;
  std::shared_ptr<EdgePlatform> platform_;
  AgentCall agent_;
  EmitEvent emit_;
  std::chrono::milliseconds batch_wait_;
  // Taken in this order whenever two are held: session, pending, hook, error.
  std::mutex session_mutex_;
  std::optional<Session> session_;
  std::mutex pending_mutex_;
  std::optional<Pending> pending_;
  HookSlot hook_;
  std::mutex error_mutex_;
  std::optional<std::string> error_;
};

}  // namespace vhb::edge

namespace vhb::edge {
// A desktop without a system input hook: every start fails with `why`.
std::shared_ptr<EdgePlatform> edge_platform_without_hook(std::string why);
}  // namespace vhb::edge
