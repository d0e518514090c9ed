/*
 * Turns a push into JSON, either whole or as the payload alone. The variant index picks the type
 * name, and visiting the value picks the payload's codec, so both follow the order of
 * AgentEvent::Value.
 */
#include "agent/agent_event.hpp"

#include <array>

#include "codec/api.hpp"

namespace vhb::agent {

namespace {

constexpr std::array<std::string_view, 7> kTypes = {
    "node-event",       "pairing-request", "pairing-resolved", "consent-request",
    "consent-resolved", "camera-frame",    "session-ended",
};
// Catches a kind added without a name, but not names in the wrong order: index 1 must stay
// "pairing-request".
static_assert(kTypes.size() == kAgentEventKinds);

}  // namespace

std::string_view agent_event_type(std::size_t index) { return index < kTypes.size() ? kTypes[index] : "?"; }

}  // namespace vhb::agent

namespace vhb::codec {

// Written only: the agent reads no pushes. "payload" sorts before "type".
template <>
struct Codec<agent::AgentEvent> {
  // The map size given first must match the two keys written.
  static void write(ValueWriter& w, const agent::AgentEvent& event) {
    w.begin_map(2);
    w.key("payload");
    std::visit([&](const auto& payload) { Codec<std::decay_t<decltype(payload)>>::write(w, payload); }, event.value);
    w.key("type");
    w.text(agent::agent_event_type(event.value.index()));
    w.end_map();
  }
};

}  // namespace vhb::codec

namespace vhb::agent {

codec::Result<nlohmann::json> AgentEvent::serialize() const {
  nlohmann::json out;
  // On failure the partly filled value is dropped and only the error returned.
  if (auto res = codec::to_json_value(*this, out, codec::Audience::client); !res) return res.error();
  return out;
}

codec::Result<nlohmann::json> AgentEvent::serialize_payload() const {
  nlohmann::json out;
  auto written = std::visit(
      [&](const auto& payload) { return codec::to_json_value(payload, out, codec::Audience::client); }, value);
  if (!written) return written.error();
  return out;
}

}  // namespace vhb::agent
