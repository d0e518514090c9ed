#pragma once
// Everything that happens in the node and that a user interface, a local API
// client or the audit log may want to know, published on the node-event
// channel. The events of the feature services are their own records
// (feature/feature_event.hpp), published here unchanged. In JSON one event is
// one object: "event" names the variant (snake_case) beside the variant's
// fields, keys in byte order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/codec.hpp"
#include "connection/connection_state.hpp"
#include "feature/feature_event.hpp"
#include "identity/device_id.hpp"
#include "identity/device_info.hpp"
#include "rt/broadcast.hpp"
#include "transport/transport_kind.hpp"

namespace vhb::node {

struct NodeEvent {
  using DeviceId = identity::DeviceId;

  // Pairing finished; the peer is now trusted. `sas` is the six-digit code both screens showed.
  struct Paired {
    identity::DeviceInfo device;
    std::string sas;
    bool operator==(const Paired&) const = default;
  };
  struct PairingFailed {
    std::string reason;
    bool operator==(const PairingFailed&) const = default;
  };
  struct DeviceState {
    DeviceId device;
    connection::ConnectionState state = connection::ConnectionState::Disconnected;
    // The device refused our session because it no longer trusts this one;
    // written only when true.
    bool removed_us = false;
    bool operator==(const DeviceState&) const = default;
  };
  struct SessionUp {
    DeviceId device;
    transport::TransportKind transport = transport::TransportKind::Quic;
    bool operator==(const SessionUp&) const = default;
  };
  struct SessionDown {
    DeviceId device;
    std::string reason;  // the session's close reason
    bool operator==(const SessionDown&) const = default;
  };
  // Seen on the local network (beacon or mDNS); sent again on every refresh.
  struct Discovered {
    DeviceId device;
    std::string name;
    bool operator==(const Discovered&) const = default;
  };
  using TransferProgress = feature::TransferProgress;
  using TransferDone = feature::TransferDone;
  using TransferFailed = feature::TransferFailed;
  using ClipboardReceived = feature::ClipboardReceived;
  using UrlReceived = feature::UrlReceived;
  using ContinueReceived = feature::ContinueReceived;
  using DropReceived = feature::DropReceived;
  using FeatureRefused = feature::FeatureRefused;
  using NotificationReceived = feature::NotificationReceived;
  using NotificationReplied = feature::NotificationReplied;
  using NotificationDismissed = feature::NotificationDismissed;
  using RemoteInputActive = feature::RemoteInputActive;
  using CameraActive = feature::CameraActive;
  using SharedFileServed = feature::SharedFileServed;
  using PrintReceived = feature::PrintReceived;
  using CertReceived = feature::CertReceived;
  using BackupReceived = feature::BackupReceived;
  // Progress of a backup round sent to that device.
  struct BackupProgress {
    DeviceId peer;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const BackupProgress&) const = default;
  };
  using FindRequested = feature::FindRequested;
  using SyncCompleted = feature::SyncCompleted;
  using SnippetsSynced = feature::SnippetsSynced;
  using ScreenLocked = feature::ScreenLocked;
  // Progress of a browser share link.
  struct ShareProgress {
    std::string id;
    std::uint64_t sent = 0;
    std::uint64_t total = 0;
    bool operator==(const ShareProgress&) const = default;
  };
  struct ShareFinished {
    std::string id;
    bool ok = false;
    std::optional<std::string> error;
    std::uint64_t bytes = 0;
    bool operator==(const ShareFinished&) const = default;
  };
  using SearchServed = feature::SearchServed;

  // The order is part of the type: the variant index is the event's number.
  using Value = std::variant<Paired, PairingFailed, DeviceState, SessionUp, SessionDown, Discovered, TransferProgress,
                             TransferDone, TransferFailed, ClipboardReceived, UrlReceived, ContinueReceived,
                             DropReceived, FeatureRefused, NotificationReceived, NotificationReplied,
                             NotificationDismissed, RemoteInputActive, CameraActive, SharedFileServed, PrintReceived,
                             CertReceived, BackupReceived, BackupProgress, FindRequested, SyncCompleted, SnippetsSynced,
                             ScreenLocked, ShareProgress, ShareFinished, SearchServed>;
  Value value;

  bool operator==(const NodeEvent&) const = default;
};

inline constexpr std::size_t kNodeEventVariants = std::variant_size_v<NodeEvent::Value>;

// A feature service's event as the node publishes it.
NodeEvent node_event(feature::FeatureEvent event);

// The value of "event", by variant index: "paired", "pairing_failed", ...
std::string_view node_event_name(std::size_t index);
std::string_view node_event_name(const NodeEvent& event);

// The event's JSON object for local clients: "event" beside the fields,
// device ids as text, absent optional values and rates that are not finite as
// null. Fails only on a saved path of a transfer_done report that has no text
// form ("path contains invalid UTF-8 characters"), and then gives no object.
codec::Result<nlohmann::json> node_event_json(const NodeEvent& event);
// The same object as compact JSON text for logs; never fails: text and paths
// that are not valid UTF-8 are written with replacement characters.
std::string node_event_text(const NodeEvent& event);

// ---- the node-event channel -------------------------------------------------

// Events kept for a subscriber that reads slowly; past that it misses the oldest.
inline constexpr std::size_t kNodeEventCapacity = 1024;
using NodeEventSender = rt::BroadcastSender<NodeEvent>;
using NodeEventReceiver = rt::BroadcastReceiver<NodeEvent>;

// ---- field descriptions of the variants --------------------------------------

constexpr auto codec_record(codec::tag<NodeEvent::Paired>) {
  using E = NodeEvent::Paired;
  return codec::record<E>("Paired", codec::field("device", &E::device), codec::field("sas", &E::sas));
}
constexpr auto codec_record(codec::tag<NodeEvent::PairingFailed>) {
  using E = NodeEvent::PairingFailed;
  return codec::record<E>("PairingFailed", codec::field("reason", &E::reason));
}
constexpr auto codec_record(codec::tag<NodeEvent::DeviceState>) {
  using E = NodeEvent::DeviceState;
  return codec::record<E>("DeviceState", codec::field("device", &E::device),
                          codec::field("removed_us", &E::removed_us, {.omit_if_default = true}),
                          codec::field("state", &E::state));
}
constexpr auto codec_record(codec::tag<NodeEvent::SessionUp>) {
  using E = NodeEvent::SessionUp;
  return codec::record<E>("SessionUp", codec::field("device", &E::device), codec::field("transport", &E::transport));
}
constexpr auto codec_record(codec::tag<NodeEvent::SessionDown>) {
  using E = NodeEvent::SessionDown;
  return codec::record<E>("SessionDown", codec::field("device", &E::device), codec::field("reason", &E::reason));
}
constexpr auto codec_record(codec::tag<NodeEvent::Discovered>) {
  using E = NodeEvent::Discovered;
  return codec::record<E>("Discovered", codec::field("device", &E::device), codec::field("name", &E::name));
}
constexpr auto codec_record(codec::tag<NodeEvent::BackupProgress>) {
  using E = NodeEvent::BackupProgress;
  return codec::record<E>("BackupProgress", codec::field("peer", &E::peer), codec::field("done", &E::done),
                          codec::field("total", &E::total));
}
constexpr auto codec_record(codec::tag<NodeEvent::ShareProgress>) {
  using E = NodeEvent::ShareProgress;
  return codec::record<E>("ShareProgress", codec::field("id", &E::id), codec::field("sent", &E::sent),
                          codec::field("total", &E::total));
}
constexpr auto codec_record(codec::tag<NodeEvent::ShareFinished>) {
  using E = NodeEvent::ShareFinished;
  return codec::record<E>("ShareFinished", codec::field("id", &E::id), codec::field("ok", &E::ok),
                          codec::field("error", &E::error), codec::field("bytes", &E::bytes));
}

}  // namespace vhb::node

// Written only, for local clients and logs: one map, "event" with the
// variant's name beside the variant's own fields.
template <>
struct vhb::codec::Codec<vhb::node::NodeEvent> {
  static void write(ValueWriter& w, const vhb::node::NodeEvent& event);
};
