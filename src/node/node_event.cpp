/*
 * Turns feature events into node events and writes node events as JSON. Both JSON functions go
 * through the Codec at the end, which takes the event's name from the variant index and adds the
 * variant's own fields.
 */
#include "node/node_event.hpp"

#include <array>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "codec/api.hpp"

namespace vhb::node {

namespace {

// Must follow the order of NodeEvent::Value: index 2 is DeviceState, hence "device_state".
constexpr std::array<std::string_view, 31> kNames = {
    "paired",
    "pairing_failed",
    "device_state",
    "session_up",
    "session_down",
    "discovered",
    "transfer_progress",
    "transfer_done",
    "transfer_failed",
    "clipboard_received",
    "url_received",
    "continue_received",
    "drop_received",
    "feature_refused",
    "notification_received",
    "notification_replied",
    "notification_dismissed",
    "remote_input_active",
    "camera_active",
    "shared_file_served",
    "print_received",
    "cert_received",
    "backup_received",
    "backup_progress",
    "find_requested",
    "sync_completed",
    "snippets_synced",
    "screen_locked",
    "share_progress",
    "share_finished",
    "search_served",
};
// Compares sizes only; swapped or left-out names still compile.
static_assert(kNames.size() == kNodeEventVariants);

}  // namespace

// Compiles only while every alternative of FeatureEvent is also one of NodeEvent::Value.
NodeEvent node_event(feature::FeatureEvent event) {
  return std::visit([](auto&& e) { return NodeEvent{std::move(e)}; }, std::move(event));
}

// The bounds check also covers a valueless variant, whose index is variant_npos.
std::string_view node_event_name(std::size_t index) { return index < kNames.size() ? kNames[index] : "?"; }

std::string_view node_event_name(const NodeEvent& event) { return node_event_name(event.value.index()); }

codec::Result<nlohmann::json> node_event_json(const NodeEvent& event) {
  nlohmann::json out;
  if (auto res = codec::to_json_value(event, out, codec::Audience::client); !res) return res.error();
  return out;
}

std::string node_event_text(const NodeEvent& event) {
  nlohmann::json out;
  (void)codec::to_json_value(event, out, codec::Audience::log);
  // With the replace handler, dump does not throw on invalid UTF-8.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vhb::node

namespace vhb::codec {

namespace {
template <class E>
void write_node_event(ValueWriter& w, const E& e, std::string_view name) {
  // The extra one counts "event"; a DeviceState without removed_us gives 2 + 1 = 3 entries.
  w.begin_map(Codec<E>::member_count(e) + 1);
  w.key("event");
  w.text(name);
  Codec<E>::write_members(w, e);
  w.end_map();
}
}  // namespace

void Codec<node::NodeEvent>::write(ValueWriter& w, const node::NodeEvent& event) {
  std::visit([&](const auto& e) { write_node_event(w, e, node::node_event_name(event)); }, event.value);
}

}  // namespace vhb::codec
