#pragma once
// The agent's one push channel: every node event, prompt and camera frame
// goes out in two forms, each made only while someone reads it. The IPC
// server forwards the compact JSON text, written once by the publisher and
// shared by every client; a reader in the agent's own process (the
// desktop's relay) takes the typed event itself, shared alike, and writes
// what it needs of it.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_event.hpp"
#include "ipc/frame_board.hpp"
#include "ipc/server.hpp"
#include "rt/broadcast.hpp"

namespace vhb::agent {

inline constexpr std::string_view kLogTarget = "vhb_agent";
inline constexpr std::size_t kPushChannelCapacity = 1024;

using PushText = ipc::PushText;
// One event as the agent raised it, shared by the readers in this process.
using PushEvent = std::shared_ptr<const AgentEvent>;
// The newest frame of each camera session, in either form.
using FrameTextBoard = ipc::FrameBoard;
using FrameEventBoard = ipc::BasicFrameBoard<PushEvent>;

// Copies share the channel.
class PushSender {
 public:
  explicit PushSender(std::size_t capacity) : text_(capacity), events_(capacity) {}

  // The JSON text of every push from now on, as an IPC client hears it.
  rt::BroadcastReceiver<PushText> subscribe() const { return text_.subscribe(); }
  // Every push from now on as the typed event.
  rt::BroadcastReceiver<PushEvent> subscribe_events() const { return events_.subscribe(); }
  // The text form alone, for the IPC server.
  const ipc::PushSender& text_channel() const { return text_; }

  // Writes the text once if anyone reads it, and shares the typed event if
  // anyone reads that; an event that cannot be written is logged and dropped
  // from the text form.
  void publish(const AgentEvent& event);

 private:
  ipc::PushSender text_;
  rt::BroadcastSender<PushEvent> events_;
};

// A channel with no receiver yet: what is published before anyone
// subscribes is dropped.
PushSender make_push_channel();

// The event's JSON text, or none (logged) when it has no text form.
PushText push_text(const AgentEvent& event);

// The JSON text of the event's payload alone, or none (logged, as a dropped
// push) when it has no text form.
std::optional<std::string> push_payload_text(const AgentEvent& event);

void publish_push(PushSender& pushes, const AgentEvent& event);

}  // namespace vhb::agent
