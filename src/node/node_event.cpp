#include "node/node_event.hpp"

#include <array>
#include <cmath>

#include "codec/api.hpp"

namespace vhb::node {

namespace {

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
static_assert(kNames.size() == kNodeEventVariants);

// Fills in what the records' own descriptions write differently from the event form.
void complete(const NodeEvent::TransferProgress& e, nlohmann::json& out) {
  if (!std::isfinite(e.bytes_per_sec)) out["bytes_per_sec"] = nullptr;
}
void complete(const NodeEvent::NotificationReceived& e, nlohmann::json& out) {
  // The wire form leaves an absent category out; the event writes every key.
  if (!e.notification.category) out["notification"]["category"] = nullptr;
}
void complete(const auto&, nlohmann::json&) {}

}  // namespace

std::string_view node_event_name(std::size_t index) { return index < kNames.size() ? kNames[index] : "?"; }

std::string_view node_event_name(const NodeEvent& event) { return node_event_name(event.value.index()); }

nlohmann::json node_event_json(const NodeEvent& event) {
  nlohmann::json out = nlohmann::json::object();
  std::visit(
      [&](const auto& e) {
        codec::to_json_value(e, out);
        complete(e, out);
      },
      event.value);
  out["event"] = std::string(node_event_name(event));
  return out;
}

std::string node_event_text(const NodeEvent& event) {
  return node_event_json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vhb::node
