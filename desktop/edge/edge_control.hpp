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

#include "agent/request.hpp"
#include "edge/edge_hook.hpp"
#include "edge/edge_platform.hpp"
#include "rt/mpsc.hpp"
#include "rt/task.hpp"

namespace vhb::edge {

// A local API request to the back end: the reply, or the agent's error text.
using AgentCall = std::function<rt::Task<boost::system::result<nlohmann::json, std::string>>(agent::Request request)>;
// Sends one event with its JSON payload text to the window.
using EmitEvent = std::function<void(const std::string& name, const std::string& payload)>;

// One batch's events: consecutive moves merged, Entered and Left dropped
// (`changed` tells whether there was one).
std::vector<feature::InputEvent> batch_edge_signals(std::vector<EdgeSignal> signals, bool& changed);

class EdgeControl : public std::enable_shared_from_this<EdgeControl> {
 public:
  EdgeControl(rt::Executor io, std::shared_ptr<EdgePlatform> platform, AgentCall agent, EmitEvent emit,
              std::chrono::milliseconds batch_wait = std::chrono::milliseconds(8));
  // Stops the hook, which reports into this control's slot.
  ~EdgeControl();
  EdgeControl(const EdgeControl&) = delete;
  EdgeControl& operator=(const EdgeControl&) = delete;

  // The shell's quit: the input hook ends and its thread is joined.
  void stop_edge_hook();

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
