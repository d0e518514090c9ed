#include "agent/pushes.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "log/log.hpp"

namespace vhb::agent {

namespace {

// The value's compact text; none (logged) for a value with no text form.
std::optional<std::string> text_of(const AgentEvent& event, const codec::Result<nlohmann::json>& value) {
  if (!value) {
    VHB_LOG_WARN(kLogTarget, "push dropped", log::field("type", agent_event_type(event.value.index())),
                 log::field("error", value.error().display()));
    return std::nullopt;
  }
  try {
    return value->dump();
  } catch (const std::exception& e) {
    // nlohmann refuses text that is not UTF-8; such a push cannot reach a client.
    VHB_LOG_WARN(kLogTarget, "push dropped", log::field("type", agent_event_type(event.value.index())),
                 log::field("error", e.what()));
    return std::nullopt;
  }
}

}  // namespace

PushSender make_push_channel() { return PushSender(kPushChannelCapacity); }

PushText push_text(const AgentEvent& event) {
  auto text = text_of(event, event.serialize());
  return text ? std::make_shared<const std::string>(std::move(*text)) : nullptr;
}

std::optional<std::string> push_payload_text(const AgentEvent& event) {
  return text_of(event, event.serialize_payload());
}

void PushSender::publish(const AgentEvent& event) {
  if (events_.receiver_count() > 0) events_.send(std::make_shared<const AgentEvent>(event));
  if (text_.receiver_count() == 0) return;
  if (auto text = push_text(event)) text_.send(std::move(text));
}

void publish_push(PushSender& pushes, const AgentEvent& event) { pushes.publish(event); }

}  // namespace vhb::agent
