#include "agent/pushes.hpp"

#include <exception>
#include <memory>
#include <string>

#include "log/log.hpp"

namespace vhb::agent {

PushSender make_push_channel() { return PushSender(kPushChannelCapacity); }

PushText push_text(const AgentEvent& event) {
  auto value = event.serialize();
  if (!value) {
    VHB_LOG_WARN(kLogTarget, "push dropped", log::field("type", agent_event_type(event.value.index())),
                 log::field("error", value.error().display()));
    return nullptr;
  }
  try {
    return std::make_shared<const std::string>(value->dump());
  } catch (const std::exception& e) {
    // nlohmann refuses text that is not UTF-8; such a push cannot reach a client.
    VHB_LOG_WARN(kLogTarget, "push dropped", log::field("type", agent_event_type(event.value.index())),
                 log::field("error", e.what()));
    return nullptr;
  }
}

void publish_push(PushSender& pushes, const AgentEvent& event) {
  if (auto text = push_text(event)) pushes.send(std::move(text));
}

}  // namespace vhb::agent
