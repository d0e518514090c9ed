#pragma once
// Everything that happens in the node and that a user interface, a local API
// client or the audit log may want to know, published on the node-event
// channel. In JSON one event is one object: "event" names the variant
// (snake_case) beside the variant's fields, keys in byte order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "clipboard/continue_context.hpp"
#include "codec/codec.hpp"
#include "connection/connection_state.hpp"
#include "feature/notification.hpp"
#include "identity/device_id.hpp"
#include "identity/device_info.hpp"
#include "rt/broadcast.hpp"
#include "transfer/transfer_progress.hpp"
#include "transfer/transfer_summary.hpp"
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
  // File transfer's own progress report, published unchanged.
  using TransferProgress = transfer::TransferProgress;
  struct TransferDone {
    DeviceId peer;
    transfer::TransferSummary report;
    bool incoming = false;  // true on the receiving side
    bool operator==(const TransferDone&) const = default;
  };
  struct TransferFailed {
    DeviceId peer;
    std::string error;
    bool incoming = false;
    // The failed transfer, where the reporter knows it; left out otherwise.
    std::optional<std::string> transfer_id{};
    bool operator==(const TransferFailed&) const = default;
  };
  struct ClipboardReceived {
    DeviceId from;
    std::string kind;  // "text", "url", "image" or "html"
    bool operator==(const ClipboardReceived&) const = default;
  };
  struct UrlReceived {
    DeviceId from;
    std::string url;
    bool operator==(const UrlReceived&) const = default;
  };
  struct ContinueReceived {
    DeviceId from;
    clipboard::ContinueContext context;
    bool operator==(const ContinueReceived&) const = default;
  };
  struct DropReceived {
    DeviceId from;
    std::uint64_t items = 0;
    bool operator==(const DropReceived&) const = default;
  };
  struct FeatureRefused {
    DeviceId from;
    std::string feature;
    std::string reason;
    bool operator==(const FeatureRefused&) const = default;
  };
  struct NotificationReceived {
    DeviceId from;
    feature::Notification notification;
    bool operator==(const NotificationReceived&) const = default;
  };
  // The other device replied to one of this device's notifications.
  struct NotificationReplied {
    DeviceId from;
    std::string key;
    bool operator==(const NotificationReplied&) const = default;
  };
  struct NotificationDismissed {
    DeviceId from;
    std::string key;
    bool operator==(const NotificationDismissed&) const = default;
  };
  struct RemoteInputActive {
    DeviceId from;
    bool active = false;
    bool operator==(const RemoteInputActive&) const = default;
  };
  // The camera is streamed to that device (or no longer).
  struct CameraActive {
    DeviceId from;
    bool active = false;
    bool operator==(const CameraActive&) const = default;
  };
  struct SharedFileServed {
    DeviceId from;
    std::string path;
    std::uint64_t bytes = 0;
    bool operator==(const SharedFileServed&) const = default;
  };
  struct PrintReceived {
    DeviceId from;
    std::string document;
    std::string printer;
    bool ok = false;
    std::string message;
    bool operator==(const PrintReceived&) const = default;
  };
  struct CertReceived {
    DeviceId from;
    std::string subject;
    std::string ca;
    std::string path;
    std::optional<std::string> replaced;
    bool already = false;
    bool operator==(const CertReceived&) const = default;
  };
  struct BackupReceived {
    DeviceId from;
    std::uint64_t saved = 0;
    std::uint64_t skipped = 0;
    std::uint64_t bytes = 0;
    std::string folder;
    bool operator==(const BackupReceived&) const = default;
  };
  // Progress of a backup round sent to that device.
  struct BackupProgress {
    DeviceId peer;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const BackupProgress&) const = default;
  };
  struct FindRequested {
    DeviceId from;
    bool ring = false;
    bool locate = false;
    std::optional<std::string> message;
    bool operator==(const FindRequested&) const = default;
  };
  struct SyncCompleted {
    DeviceId peer;
    std::string folder;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t deleted = 0;
    std::vector<std::string> conflicts;
    bool incoming = false;
    bool operator==(const SyncCompleted&) const = default;
  };
  struct SnippetsSynced {
    DeviceId peer;
    std::uint64_t changed = 0;
    bool operator==(const SnippetsSynced&) const = default;
  };
  // Locked at a device's request, or by the presence lock (`by` none).
  struct ScreenLocked {
    std::optional<DeviceId> by;
    std::string reason;
    bool operator==(const ScreenLocked&) const = default;
  };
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
  struct SearchServed {
    DeviceId from;
    std::uint64_t hits = 0;
    bool operator==(const SearchServed&) const = default;
  };

  // The order is part of the type: the variant index is the event's number.
  using Value = std::variant<Paired, PairingFailed, DeviceState, SessionUp, SessionDown, Discovered, TransferProgress,
                             TransferDone, TransferFailed, ClipboardReceived, UrlReceived, ContinueReceived,
                             DropReceived, FeatureRefused, NotificationReceived, NotificationReplied,
                             NotificationDismissed, RemoteInputActive, CameraActive, SharedFileServed, PrintReceived,
                             CertReceived, BackupReceived, BackupProgress, FindRequested, SyncCompleted,
                             SnippetsSynced, ScreenLocked, ShareProgress, ShareFinished, SearchServed>;
  Value value;

  bool operator==(const NodeEvent&) const = default;
};

inline constexpr std::size_t kNodeEventVariants = std::variant_size_v<NodeEvent::Value>;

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
  return codec::record<E>("DeviceState", codec::field("device", &E::device), codec::field("state", &E::state));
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
constexpr auto codec_record(codec::tag<NodeEvent::TransferDone>) {
  using E = NodeEvent::TransferDone;
  return codec::record<E>("TransferDone", codec::field("peer", &E::peer), codec::field("report", &E::report),
                          codec::field("incoming", &E::incoming));
}
constexpr auto codec_record(codec::tag<NodeEvent::TransferFailed>) {
  using E = NodeEvent::TransferFailed;
  return codec::record<E>("TransferFailed", codec::field("peer", &E::peer), codec::field("error", &E::error),
                          codec::field("incoming", &E::incoming),
                          codec::field("transfer_id", &E::transfer_id, {.omit_if_none = true}));
}
constexpr auto codec_record(codec::tag<NodeEvent::ClipboardReceived>) {
  using E = NodeEvent::ClipboardReceived;
  return codec::record<E>("ClipboardReceived", codec::field("from", &E::from), codec::field("kind", &E::kind));
}
constexpr auto codec_record(codec::tag<NodeEvent::UrlReceived>) {
  using E = NodeEvent::UrlReceived;
  return codec::record<E>("UrlReceived", codec::field("from", &E::from), codec::field("url", &E::url));
}
constexpr auto codec_record(codec::tag<NodeEvent::ContinueReceived>) {
  using E = NodeEvent::ContinueReceived;
  return codec::record<E>("ContinueReceived", codec::field("from", &E::from), codec::field("context", &E::context));
}
constexpr auto codec_record(codec::tag<NodeEvent::DropReceived>) {
  using E = NodeEvent::DropReceived;
  return codec::record<E>("DropReceived", codec::field("from", &E::from), codec::field("items", &E::items));
}
constexpr auto codec_record(codec::tag<NodeEvent::FeatureRefused>) {
  using E = NodeEvent::FeatureRefused;
  return codec::record<E>("FeatureRefused", codec::field("from", &E::from), codec::field("feature", &E::feature),
                          codec::field("reason", &E::reason));
}
constexpr auto codec_record(codec::tag<NodeEvent::NotificationReceived>) {
  using E = NodeEvent::NotificationReceived;
  // Every key of the notification, an absent category as null: the event
  // form, where the wire and requests leave it out.
  return codec::record<E>("NotificationReceived", codec::field("from", &E::from),
                          codec::field<codec::EveryKeyOf<feature::Notification>>("notification", &E::notification));
}
constexpr auto codec_record(codec::tag<NodeEvent::NotificationReplied>) {
  using E = NodeEvent::NotificationReplied;
  return codec::record<E>("NotificationReplied", codec::field("from", &E::from), codec::field("key", &E::key));
}
constexpr auto codec_record(codec::tag<NodeEvent::NotificationDismissed>) {
  using E = NodeEvent::NotificationDismissed;
  return codec::record<E>("NotificationDismissed", codec::field("from", &E::from), codec::field("key", &E::key));
}
constexpr auto codec_record(codec::tag<NodeEvent::RemoteInputActive>) {
  using E = NodeEvent::RemoteInputActive;
  return codec::record<E>("RemoteInputActive", codec::field("from", &E::from), codec::field("active", &E::active));
}
constexpr auto codec_record(codec::tag<NodeEvent::CameraActive>) {
  using E = NodeEvent::CameraActive;
  return codec::record<E>("CameraActive", codec::field("from", &E::from), codec::field("active", &E::active));
}
constexpr auto codec_record(codec::tag<NodeEvent::SharedFileServed>) {
  using E = NodeEvent::SharedFileServed;
  return codec::record<E>("SharedFileServed", codec::field("from", &E::from), codec::field("path", &E::path),
                          codec::field("bytes", &E::bytes));
}
constexpr auto codec_record(codec::tag<NodeEvent::PrintReceived>) {
  using E = NodeEvent::PrintReceived;
  return codec::record<E>("PrintReceived", codec::field("from", &E::from), codec::field("document", &E::document),
                          codec::field("printer", &E::printer), codec::field("ok", &E::ok),
                          codec::field("message", &E::message));
}
constexpr auto codec_record(codec::tag<NodeEvent::CertReceived>) {
  using E = NodeEvent::CertReceived;
  return codec::record<E>("CertReceived", codec::field("from", &E::from), codec::field("subject", &E::subject),
                          codec::field("ca", &E::ca), codec::field("path", &E::path),
                          codec::field("replaced", &E::replaced), codec::field("already", &E::already));
}
constexpr auto codec_record(codec::tag<NodeEvent::BackupReceived>) {
  using E = NodeEvent::BackupReceived;
  return codec::record<E>("BackupReceived", codec::field("from", &E::from), codec::field("saved", &E::saved),
                          codec::field("skipped", &E::skipped), codec::field("bytes", &E::bytes),
                          codec::field("folder", &E::folder));
}
constexpr auto codec_record(codec::tag<NodeEvent::BackupProgress>) {
  using E = NodeEvent::BackupProgress;
  return codec::record<E>("BackupProgress", codec::field("peer", &E::peer), codec::field("done", &E::done),
                          codec::field("total", &E::total));
}
constexpr auto codec_record(codec::tag<NodeEvent::FindRequested>) {
  using E = NodeEvent::FindRequested;
  return codec::record<E>("FindRequested", codec::field("from", &E::from), codec::field("ring", &E::ring),
                          codec::field("locate", &E::locate), codec::field("message", &E::message));
}
constexpr auto codec_record(codec::tag<NodeEvent::SyncCompleted>) {
  using E = NodeEvent::SyncCompleted;
  return codec::record<E>("SyncCompleted", codec::field("peer", &E::peer), codec::field("folder", &E::folder),
                          codec::field("sent", &E::sent), codec::field("received", &E::received),
                          codec::field("deleted", &E::deleted), codec::field("conflicts", &E::conflicts),
                          codec::field("incoming", &E::incoming));
}
constexpr auto codec_record(codec::tag<NodeEvent::SnippetsSynced>) {
  using E = NodeEvent::SnippetsSynced;
  return codec::record<E>("SnippetsSynced", codec::field("peer", &E::peer), codec::field("changed", &E::changed));
}
constexpr auto codec_record(codec::tag<NodeEvent::ScreenLocked>) {
  using E = NodeEvent::ScreenLocked;
  return codec::record<E>("ScreenLocked", codec::field("by", &E::by), codec::field("reason", &E::reason));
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
constexpr auto codec_record(codec::tag<NodeEvent::SearchServed>) {
  using E = NodeEvent::SearchServed;
  return codec::record<E>("SearchServed", codec::field("from", &E::from), codec::field("hits", &E::hits));
}

}  // namespace vhb::node

// Written only, for local clients and logs: one map, "event" with the
// variant's name beside the variant's own fields.
template <>
struct vhb::codec::Codec<vhb::node::NodeEvent> {
  static void write(ValueWriter& w, const vhb::node::NodeEvent& event);
};
