#pragma once
// The agent: the one shared record around the running node that every local
// API request is carried out against, whether it came from the desktop in
// the same process or through the IPC server. It adds what the node does not
// keep: the push channel, the prompt table, the transfer history, the tables
// of live transfers and camera sessions, and the stop signal.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/clipboard_reader.hpp"
#include "agent/prompt_broker.hpp"
#include "agent/pushes.hpp"
#include "agent/remote_input.hpp"
#include "agent/reply_records.hpp"
#include "agent/transfer_history.hpp"
#include "agent/webcam_registry.hpp"
#include "node/node.hpp"
#include "platform/wifi_joiner.hpp"
#include "rt/cancellation.hpp"
#include "rt/spawn.hpp"
#include "rt/version.hpp"

namespace vhb::agent {

inline constexpr std::chrono::seconds kDropPurgeInterval{3600};

template <class T>
using TextResult = boost::system::result<T, std::string>;

struct Agent {
  std::string host;  // "desktop" or "agent"
  std::shared_ptr<node::Node> node;
  std::shared_ptr<PromptBroker> prompts;
  PushSender pushes = make_push_channel();
  // The agent's stop signal: shutdown cancels it; the IPC server, headless
  // mode and the purge timer end on it. It does not stop the node itself.
  rt::CancellationToken stop;
  std::shared_ptr<TransferHistory> history;
  // Both tables belong to the local API's tasks on the network thread: no lock.
  std::map<std::string, rt::CancellationToken> transfers;        // outgoing transfers by id
  std::map<std::string, rt::CancellationToken> camera_sessions;  // children of `stop`
  InputSessions input_sessions;
  std::shared_ptr<WebcamRegistry> webcam = std::make_shared<WebcamRegistry>();
  // The newest frame push of each camera session, beside the push channel:
  // as text for the IPC server, typed for a reader in this process.
  std::shared_ptr<FrameTextBoard> camera_frames = std::make_shared<FrameTextBoard>();
  std::shared_ptr<FrameEventBoard> camera_frame_events = std::make_shared<FrameEventBoard>();
  std::vector<rt::TaskHandle<void>> background;  // event pump, recorder, purge
  // This computer's clipboard; none where the agent has no clipboard to read.
  ClipboardReader clipboard_reader;
  std::shared_ptr<platform::WifiJoiner> wifi_joiner;  // join_wifi's; nmcli unless a test gives another

  Agent() = default;
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;
  // The last holder let go: its timers end with it.
  ~Agent() { stop.cancel(); }

  void push(const AgentEvent& event) { publish_push(pushes, event); }
  // The user's answer to a pairing or consent prompt; false when none of that id waits.
  bool respond_consent(std::uint64_t id, bool accept) { return prompts->respond(id, accept); }
  // The trusted device a selector names, or the node error's text.
  TextResult<identity::DeviceId> resolve_device(std::string_view selector) const;
  // The get_state reply of this moment.
  NodeState get_state() const;
};

// How the agent starts its node: `open_node_identity` unless a test gives another.
using NodeStarter =
    std::function<rt::Task<node::NodeResult<std::shared_ptr<node::Node>>>(node::NodeConfig, feature::PlatformServices)>;

// Starts the node (on system-chosen ports when the configured ones are
// taken) and the agent around it; the prompt broker takes the pairing-prompt
// and consent-prompt slots of `services`. On failure nothing keeps running.
rt::Task<node::NodeResult<std::shared_ptr<Agent>>> start_agent_node(node::NodeConfig config,
                                                                    feature::PlatformServices services,
                                                                    std::string host, NodeStarter starter = {});

// Whether a start error means that a port was taken.
bool is_addr_in_use(const node::NodeError& error);

// Purges the expired Ra Ruda items at once and then every hour, until
// `stop` fires or the node is gone; holds the node only while purging.
rt::Task<void> my_drop_purge_task(std::weak_ptr<node::Node> node, rt::CancellationToken stop);

// Republishes every node event as a "node-event" push until the node is gone.
rt::Task<void> node_event_pump(rt::BroadcastReceiver<node::NodeEvent> events, PushSender pushes);

}  // namespace vhb::agent
