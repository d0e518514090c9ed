#pragma once
// How the node-event relay reads one value the agent pushed: the event's
// type and payload, and whether the shell brings its window forward for it.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vhb::shell {

struct RelayEvent {
  std::string type;
  nlohmann::json payload;  // null when the value has none
};

// None for a value that is not an object or whose "type" is not a string.
inline std::optional<RelayEvent> read_relay_event(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto type = value.find("type");
  if (type == value.end() || !type->is_string()) return std::nullopt;
  auto payload = value.find("payload");
  return RelayEvent{type->get<std::string>(), payload == value.end() ? nlohmann::json(nullptr) : *payload};
}

inline bool payload_text_is(const nlohmann::json& payload, const char* key, std::string_view value) {
  if (!payload.is_object()) return false;
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// A pairing request, a certificate move to consent to and a find request
// want the user at the window.
inline bool brings_window_forward(const RelayEvent& event) {
  return event.type == "pairing-request" ||
         (event.type == "consent-request" && payload_text_is(event.payload, "capability", "cert_move")) ||
         (event.type == "node-event" && payload_text_is(event.payload, "event", "find_requested"));
}

}  // namespace vhb::shell
