#pragma once
// The agent's one push channel: every node event, prompt and camera frame is
// written to compact JSON text once by its publisher and shared by every
// subscriber (the IPC server forwards the text as it is).
#include <cstddef>
#include <string_view>

#include "agent/agent_event.hpp"
#include "ipc/server.hpp"

namespace vhb::agent {

inline constexpr std::string_view kLogTarget = "vhb_agent";
inline constexpr std::size_t kPushChannelCapacity = 1024;

using PushText = ipc::PushText;
using PushSender = ipc::PushSender;

// A channel with no receiver yet: what is published before anyone
// subscribes is dropped.
PushSender make_push_channel();

// The event's JSON text, or none (logged) when it has no text form.
PushText push_text(const AgentEvent& event);

// Writes the event once and sends it; a send without receivers is ignored,
// and an event that cannot be written is logged and dropped.
void publish_push(PushSender& pushes, const AgentEvent& event);

}  // namespace vhb::agent
