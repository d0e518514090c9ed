/*
 * Turns an agent event into one RelayEvent whichever way it came: relay_event wraps the typed
 * event, read_relay_event reads a pushed JSON value. The functions after them ask for the typed
 * event first and fall back to the JSON payload, so both forms must give the same answers. The
 * kind is the event's index in the agent's variant, which the assertions below tie to RelayKind.
 */
#include "shell/relay_event.hpp"

#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace vhb::shell {

namespace {

using agent::AgentEvent;
using nlohmann::json;

// The agent's kinds, in its order.
template <RelayKind K, class T>
constexpr bool kind_is = std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(K), AgentEvent::Value>, T>;
static_assert(kind_is<RelayKind::node_event, node::NodeEvent>);
static_assert(kind_is<RelayKind::pairing_request, AgentEvent::PairingRequest>);
static_assert(kind_is<RelayKind::pairing_resolved, AgentEvent::PairingResolved>);
static_assert(kind_is<RelayKind::consent_request, AgentEvent::ConsentRequest>);
static_assert(kind_is<RelayKind::consent_resolved, AgentEvent::ConsentResolved>);
static_assert(kind_is<RelayKind::camera_frame, AgentEvent::CameraFrame>);
static_assert(kind_is<RelayKind::session_ended, AgentEvent::SessionEnded>);
// The relay's own kinds start right after the agent's, so no index that pushed_kind tries can come
// out as backend_changed or other.
static_assert(static_cast<std::size_t>(RelayKind::backend_changed) == agent::kAgentEventKinds);

RelayKind pushed_kind(std::string_view type) {
  for (std::size_t i = 0; i < agent::kAgentEventKinds; ++i) {
    if (agent::agent_event_type(i) == type) return static_cast<RelayKind>(i);
  }
  return RelayKind::other;
}

bool payload_text_is(const json& payload, const char* key, std::string_view value) {
  if (!payload.is_object()) return false;
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

std::optional<std::string> payload_string(const json& payload, const char* key) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<RelayEvent> read_relay_event(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto type = value.find("type");
  if (type == value.end() || !type->is_string()) return std::nullopt;
  auto payload = value.find("payload");
  const std::string& name = type->get_ref<const std::string&>();
  // A missing payload and a null one read alike: {"type":"session-ended"} gives the page the text
  // null. An unknown type is kept by name under the kind other, so it can still be relayed.
  return RelayEvent{pushed_kind(name), name, payload == value.end() ? json(nullptr) : *payload, nullptr};
}

RelayEvent relay_event(agent::PushEvent event) {
  // The index is taken before the event is moved into the record. The event must not be null here.
  const std::size_t index = event->value.index();
  return RelayEvent{static_cast<RelayKind>(index), std::string(agent::agent_event_type(index)), nullptr,
                    std::move(event)};
}

RelayEvent backend_changed_event() { return RelayEvent{RelayKind::backend_changed, "backend-changed", nullptr, {}}; }

std::optional<std::string> page_payload_text(const RelayEvent& event) {
  if (event.event) return agent::push_payload_text(*event.event);
  return event.payload.dump();
}

// An empty key means that nothing is replaced, which is how PageQueue::add_event takes it. Both
// forms give the session as JSON text, so cam-1 becomes "cam-1" with its quotes either way and the
// keys match.
std::string page_key(const RelayEvent& event) {
  if (event.kind != RelayKind::camera_frame) return {};
  if (const auto* frame = typed<agent::AgentEvent::CameraFrame>(event)) return json(frame->session).dump();
  if (event.payload.is_object() && event.payload.contains("session")) return event.payload["session"].dump();
  return {};
}

bool brings_window_forward(const RelayEvent& event) {
  switch (event.kind) {
    case RelayKind::pairing_request: return true;
    case RelayKind::consent_request:
      // A null pointer here means that the event was pushed from another process, so the same
      // question goes to its JSON payload.
      if (const auto* request = typed<agent::AgentEvent::ConsentRequest>(event)) {
        return request->capability == protocol::Capability::CertMove;
      }
      return payload_text_is(event.payload, "capability", "cert_move");
    case RelayKind::node_event:
      if (const auto* node_event = typed<node::NodeEvent>(event)) {
        return std::holds_alternative<node::NodeEvent::FindRequested>(node_event->value);
      }
      return payload_text_is(event.payload, "event", "find_requested");
    default: return false;
  }
}

std::optional<agent::AgentEvent::SessionEnded> ended_session(const RelayEvent& event) {
  if (event.kind != RelayKind::session_ended) return std::nullopt;
  if (const auto* ended = typed<agent::AgentEvent::SessionEnded>(event)) return *ended;
  auto session = payload_string(event.payload, "session");
  auto reason = payload_string(event.payload, "reason");
  // Both texts are required; a pushed event that lacks either, or has no payload at all, ends no
  // session here.
  if (!session || !reason) return std::nullopt;
  return agent::AgentEvent::SessionEnded{std::move(*session), std::move(*reason)};
}

}  // namespace vhb::shell
