#pragma once
// One event the node-event relay hands on: the typed event of the agent in
// this process, or the value an agent in another process pushed, read once
// into the same record; and what the shell itself does for it.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "agent/pushes.hpp"

namespace vhb::shell {

// The agent's kinds in the order of its events, then the relay's own.
enum class RelayKind : std::uint8_t {
  node_event,
  pairing_request,
  pairing_resolved,
  consent_request,
  consent_resolved,
  camera_frame,
  session_ended,
  backend_changed,  // the relay replaced the back end
  other,            // a kind this shell does not know
};

struct RelayEvent {
  RelayKind kind = RelayKind::other;
  std::string type;        // what the page hears it as
  nlohmann::json payload;  // as pushed from another process; null when the value has none
  agent::PushEvent event;  // the agent's own, in this process (then `payload` stays null)
};

// The typed event's alternative, or none for an event from another process.
template <class T>
const T* typed(const RelayEvent& event) {
  return event.event ? std::get_if<T>(&event.event->value) : nullptr;
}

// None for a value that is not an object or whose "type" is not a string.
std::optional<RelayEvent> read_relay_event(const nlohmann::json& value);
// An event of the agent in this process.
RelayEvent relay_event(agent::PushEvent event);
// The relay's own, with a null payload.
RelayEvent backend_changed_event();

// The payload's JSON text for the page; none (logged) for an event with no
// text form, which then goes nowhere.
std::optional<std::string> page_payload_text(const RelayEvent& event);
// What the page keeps one of, the newest: a camera session's frames.
std::string page_key(const RelayEvent& event);

// A pairing request, a certificate move to consent to and a find request
// want the user at the window.
bool brings_window_forward(const RelayEvent& event);
// The session a session-ended event ends, with why.
std::optional<agent::AgentEvent::SessionEnded> ended_session(const RelayEvent& event);

}  // namespace vhb::shell
