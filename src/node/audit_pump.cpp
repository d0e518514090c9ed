/*
 * Turns node events into audit records and appends them to the audit log one at a time. The pump
 * receives an event, maps it through a visitor over the event's variant, and skips it when the
 * mapping yields no record. Otherwise it waits for the append before receiving again. It runs
 * until the node's token is cancelled or the broadcast ends, and details are kept to short facts
 * such as counts, names and flags.
 */
#include "node/audit_pump.hpp"

#include <filesystem>

#include "codec/text.hpp"
#include "identity/public_key.hpp"

namespace vhb::node {

namespace {

using Json = nlohmann::json;
using Record = std::optional<AuditRecord>;

std::string id_text(const identity::DeviceId& id) { return identity::encode_device_id(id); }

// For events that always have a peer. The detail defaults to an empty object, so a record without
// details holds {} and not null.
Record make(std::string_view kind, const identity::DeviceId& peer, Json detail = Json::object()) {
  return AuditRecord{std::string(kind), id_text(peer), std::move(detail)};
}

// The last component of each saved path; a path that names no file is skipped.
Json file_names(const transfer::PathList& paths) {
  // Made an array explicitly, so that an empty path list gives [] and not null.
  Json names = Json::array();
  for (std::string_view text : paths) {
    // Keeps directories out of the log: "/home/u/a.txt" gives "a.txt", while "/home/u/" gives an
    // empty name and is skipped. The list can thus be shorter than the list of paths.
    const auto name = std::filesystem::path(text).filename();
    if (name.empty() || name == "." || name == "..") continue;
    // File names may hold bytes that are not UTF-8, and the JSON library by default throws on
    // these when it writes a string out.
    names.push_back(codec::utf8_lossy(name.string()));
  }
  return names;
}

// One overload for each audited event. An exact match wins over the generic overload at the end,
// so an event type added without its own overload compiles and is silently left unaudited.
struct Mapping {
  Record operator()(const NodeEvent::Paired& e) const {
    return AuditRecord{
        "paired", id_text(e.device.device_id),
        Json{{"name", e.device.device_name}, {"fingerprint", identity::key_fingerprint(e.device.public_key)}}};
  }
  Record operator()(const NodeEvent::TransferDone& e) const {
    // The direction picks the record kind here, whereas a failed transfer has one kind and carries
    // the direction in its detail.
    return make(
        e.incoming ? "files_received" : "files_sent", e.peer,
        Json{{"files", e.report.files}, {"bytes", e.report.bytes}, {"names", file_names(e.report.saved_paths)}});
  }
  Record operator()(const NodeEvent::TransferFailed& e) const {
    return make("transfer_failed", e.peer, Json{{"incoming", e.incoming}, {"error", e.error}});
  }
  Record operator()(const NodeEvent::ClipboardReceived& e) const {
    // Just the kind of content is noted, not the content.
    return make("clipboard_received", e.from, Json{{"kind", e.kind}});
  }
  // The link itself is not recorded.
  Record operator()(const NodeEvent::UrlReceived& e) const { return make("link_received", e.from); }
  Record operator()(const NodeEvent::DropReceived& e) const {
    return make("drop_received", e.from, Json{{"items", e.items}});
  }
  Record operator()(const NodeEvent::FeatureRefused& e) const {
    return make("refused", e.from, Json{{"feature", e.feature}, {"reason", e.reason}});
  }
  // Nor is the notification's key.
  Record operator()(const NodeEvent::NotificationReplied& e) const { return make("notification_replied", e.from); }
  Record operator()(const NodeEvent::RemoteInputActive& e) const {
    return make("remote_input", e.from, Json{{"active", e.active}});
  }
  Record operator()(const NodeEvent::CameraActive& e) const {
    return make("camera", e.from, Json{{"active", e.active}});
  }
  Record operator()(const NodeEvent::SharedFileServed& e) const {
    // The path goes in as the event gives it, not cut down to its last component.
    return make("shared_file_served", e.from, Json{{"path", e.path}, {"bytes", e.bytes}});
  }
  Record operator()(const NodeEvent::PrintReceived& e) const {
    // Written for failed jobs too; the "ok" field tells them apart.
    return make("printed", e.from, Json{{"document", e.document}, {"printer", e.printer}, {"ok", e.ok}});
  }
  Record operator()(const NodeEvent::CertReceived& e) const {
    return make("certificate_installed", e.from, Json{{"holder", e.subject}, {"ca", e.ca}, {"already", e.already}});
  }
  Record operator()(const NodeEvent::BackupReceived& e) const {
    return make("backup_received", e.from, Json{{"saved", e.saved}, {"bytes", e.bytes}});
  }
  Record operator()(const NodeEvent::FindRequested& e) const {
    return make("find_requested", e.from, Json{{"ring", e.ring}, {"locate", e.locate}});
  }
  Record operator()(const NodeEvent::SyncCompleted& e) const {
    return make("folder_synced", e.peer,
                Json{{"folder", e.folder},
                     {"sent", e.sent},
                     {"received", e.received},
                     {"deleted", e.deleted},
                     {"incoming", e.incoming}});
  }
  Record operator()(const NodeEvent::SnippetsSynced& e) const {
    return make("snippets_synced", e.peer, Json{{"changed", e.changed}});
  }
  Record operator()(const NodeEvent::ScreenLocked& e) const {
    // A lock need not come from a device. The peer then stays empty, which is why this record is
    // built without make().
    std::optional<std::string> peer;
    if (e.by) peer = id_text(*e.by);
    return AuditRecord{"screen_locked", std::move(peer), Json{{"reason", e.reason}}};
  }
  Record operator()(const NodeEvent::SearchServed& e) const { return make("searched", e.from, Json{{"hits", e.hits}}); }
  // Everything else is not audited.
  Record operator()(const auto&) const { return std::nullopt; }
};

}  // namespace

std::optional<AuditRecord> audit_record_for(const NodeEvent& event) { return std::visit(Mapping{}, event.value); }

// The parameters are taken by value so that the coroutine owns them across its suspensions;
// references could dangle once the caller has moved on.
rt::Task<void> audit_event_pump(rt::CancellationToken node_token, rt::BroadcastReceiver<NodeEvent> events,
                                std::shared_ptr<audit::AuditLog> log) {
  while (!node_token.is_cancelled()) {
    // The token is passed in as well, so cancellation also ends a wait for an event that never
    // comes.
    auto next = co_await events.recv(node_token);
    if (!next) {
      // Falling behind is not the end of the stream: the missed events get no record, and the pump
      // carries on with the next one.
      if (next.error().kind == rt::BroadcastError::Kind::lagged) continue;
      co_return;  // cancelled or closed
    }
    // An empty result means the event is not audited, which is normal and not an error.
    auto record = audit_record_for(*next);
    if (!record) continue;
    // Awaited on the log's lane: entries keep the order of their events.
    auto appending = audit::async_append_audit_entry(log, std::move(record->kind), std::move(record->peer),
                                                     std::move(record->detail));
    // At most one append is under way, so a slow log delays the next receive, and a long enough
    // delay can make the receiver lag.
    co_await std::move(appending);
  }
}

}  // namespace vhb::node
