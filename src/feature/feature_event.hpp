/*
 * Defines the events that features hand to FeatureContext::emit, with a codec description for each
 * record declared here. A feature fills one plain struct, which converts to the FeatureEvent
 * variant and travels to the sink by value. The other device is called `from` where it sent or
 * asked for something, `peer` where the work can run in either direction, and `by` for a screen
 * lock. A new event needs its struct, a place in the variant and a codec_record overload, and a
 * new field needs an entry in that overload as well.
 */
#pragma once
// What the feature services report while they serve another device: each is
// one event of the node's event channel, which publishes it as it is beside
// the node's own events (connections, pairing, share links). Field
// descriptions follow the records; the JSON form of an event is the node's.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "clipboard/continue_context.hpp"
#include "codec/codec.hpp"
#include "feature/notification.hpp"
#include "identity/device_id.hpp"
#include "transfer/transfer_progress.hpp"
#include "transfer/transfer_summary.hpp"

namespace vhb::feature {

// An incoming transfer's own progress report, published unchanged.
using TransferProgress = transfer::TransferProgress;

// Used for both directions. `incoming` starts as false, so a receiver that does not set it reports
// an outgoing transfer.
struct TransferDone {
  identity::DeviceId peer;
  transfer::TransferSummary report;
  bool incoming = false;  // true on the receiving side
  bool operator==(const TransferDone&) const = default;
};

// The two optional fields come last, so TransferFailed{peer, error, true} is enough when neither
// is known and leaves both empty.
struct TransferFailed {
  identity::DeviceId peer;
  std::string error;
  bool incoming = false;
  // The failed transfer, where the reporter knows it; left out otherwise.
  std::optional<std::string> transfer_id{};
  // How far this side had got by its last progress report (what a failed
  // row's bar shows), where it had one; left out otherwise.
  std::optional<std::uint64_t> bytes_done{};
  // Empty and zero differ: a failure with bytes_done 0 is not equal to one without a progress
  // report.
  bool operator==(const TransferFailed&) const = default;
};

// Tells which kind arrived but not the content, so a subscriber cannot show the content from this
// event alone.
struct ClipboardReceived {
  identity::DeviceId from;
  std::string kind;  // "text", "url", "image" or "html"
  bool operator==(const ClipboardReceived&) const = default;
};

// Carries the link itself, unlike ClipboardReceived, which names only the kind.
struct UrlReceived {
  identity::DeviceId from;
  std::string url;
  bool operator==(const UrlReceived&) const = default;
};

// Holds the whole context by value, so the event stays usable after the stream that brought it has
// ended.
struct ContinueReceived {
  identity::DeviceId from;
  clipboard::ContinueContext context;
  bool operator==(const ContinueReceived&) const = default;
};

// Gives a count only; the items themselves are not in the event.
struct DropReceived {
  identity::DeviceId from;
  std::uint64_t items = 0;
  bool operator==(const DropReceived&) const = default;
};

// The dispatcher publishes this for an unknown kind, a policy block and a user's refusal. When
// nobody can be asked to confirm, it logs the refusal and publishes no event.
struct FeatureRefused {
  identity::DeviceId from;
  // The capability's wire name, or "None" when the stream's kind is unknown to this device.
  std::string feature;
  // Text for this side, which can differ from what the peer is told: a policy block reads "blocked
  // by organisation policy" here, while the reply adds "on that device".
  std::string reason;
  bool operator==(const FeatureRefused&) const = default;
};

struct NotificationReceived {
  identity::DeviceId from;
  Notification notification;
  bool operator==(const NotificationReceived&) const = default;
};

// The other device replied to one of this device's notifications.
struct NotificationReplied {
  identity::DeviceId from;
  // Identifies the notification; the text of the reply is not part of the event.
  std::string key;
  bool operator==(const NotificationReplied&) const = default;
};

struct NotificationDismissed {
  identity::DeviceId from;
  std::string key;
  bool operator==(const NotificationDismissed&) const = default;
};

// A state report, not a single action: `active` is true while the device has control and false
// once it no longer does.
struct RemoteInputActive {
  identity::DeviceId from;
  bool active = false;
  bool operator==(const RemoteInputActive&) const = default;
};

// The camera is streamed to that device (or no longer).
struct CameraActive {
  identity::DeviceId from;
  bool active = false;
  bool operator==(const CameraActive&) const = default;
};

// The path and size describe the file served; its content is not carried.
struct SharedFileServed {
  identity::DeviceId from;
  std::string path;
  std::uint64_t bytes = 0;
  bool operator==(const SharedFileServed&) const = default;
};

struct PrintReceived {
  identity::DeviceId from;
  std::string document;
  std::string printer;
  // Starts as false, so a print result counts as failed unless success is set explicitly.
  bool ok = false;
  std::string message;
  bool operator==(const PrintReceived&) const = default;
};

struct CertReceived {
  identity::DeviceId from;
  // Subject, ca and path are neighbouring strings, so swapping them in a positional initialiser
  // still compiles.
  std::string subject;
  std::string ca;
  std::string path;
  // Empty when nothing was replaced, which is distinct from an empty string.
  std::optional<std::string> replaced;
  bool already = false;
  bool operator==(const CertReceived&) const = default;
};

struct BackupReceived {
  identity::DeviceId from;
  // Three counters of one type follow each other, so their order matters: {from, 3, 1, 4096,
  // folder} means 3 saved, 1 skipped and 4096 bytes.
  std::uint64_t saved = 0;
  std::uint64_t skipped = 0;
  std::uint64_t bytes = 0;
  std::string folder;
  bool operator==(const BackupReceived&) const = default;
};

struct FindRequested {
  identity::DeviceId from;
  // The two flags are independent, so one request can ask for both. How long to ring is not
  // reported.
  bool ring = false;
  bool locate = false;
  std::optional<std::string> message;
  bool operator==(const FindRequested&) const = default;
};

struct SyncCompleted {
  identity::DeviceId peer;
  std::string folder;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t deleted = 0;
  // Empty when there were no conflicts. Equality compares the entries in order, so the same
  // conflicts listed differently make two events unequal.
  std::vector<std::string> conflicts;
  bool incoming = false;
  bool operator==(const SyncCompleted&) const = default;
};

// There is no `incoming` here, so the event does not tell which side began the exchange.
struct SnippetsSynced {
  identity::DeviceId peer;
  std::uint64_t changed = 0;
  bool operator==(const SnippetsSynced&) const = default;
};

// Locked at a device's request, or by the presence lock (`by` none).
struct ScreenLocked {
  // Readers must test this before using it, since a presence lock has no device to name.
  std::optional<identity::DeviceId> by;
  std::string reason;
  bool operator==(const ScreenLocked&) const = default;
};

// Reports how many hits were returned, but neither the query nor the results.
struct SearchServed {
  identity::DeviceId from;
  std::uint64_t hits = 0;
  bool operator==(const SearchServed&) const = default;
};

using FeatureEvent =
    std::variant<TransferProgress, TransferDone, TransferFailed, ClipboardReceived, UrlReceived, ContinueReceived,
                 DropReceived, FeatureRefused, NotificationReceived, NotificationReplied, NotificationDismissed,
                 RemoteInputActive, CameraActive, SharedFileServed, PrintReceived, CertReceived, BackupReceived,
                 FindRequested, SyncCompleted, SnippetsSynced, ScreenLocked, SearchServed>;

// ---- field descriptions -----------------------------------------------------

constexpr auto codec_record(codec::tag<TransferDone>) {
  using E = TransferDone;
  // The quoted names are the keys of the coded form. They are separate from the member names, so
  // renaming a member leaves the key as it is.
  return codec::record<E>("TransferDone", codec::field("peer", &E::peer), codec::field("report", &E::report),
                          codec::field("incoming", &E::incoming));
}
constexpr auto codec_record(codec::tag<TransferFailed>) {
  using E = TransferFailed;
  // Only an empty optional is left out: bytes_done = 0 is still written, which keeps "nothing
  // moved yet" apart from "no report".
  return codec::record<E>("TransferFailed", codec::field("peer", &E::peer), codec::field("error", &E::error),
                          codec::field("incoming", &E::incoming),
                          codec::field("transfer_id", &E::transfer_id, {.omit_if_none = true}),
                          codec::field("bytes_done", &E::bytes_done, {.omit_if_none = true}));
}
constexpr auto codec_record(codec::tag<ClipboardReceived>) {
  using E = ClipboardReceived;
  return codec::record<E>("ClipboardReceived", codec::field("from", &E::from), codec::field("kind", &E::kind));
}
constexpr auto codec_record(codec::tag<UrlReceived>) {
  using E = UrlReceived;
  return codec::record<E>("UrlReceived", codec::field("from", &E::from), codec::field("url", &E::url));
}
constexpr auto codec_record(codec::tag<ContinueReceived>) {
  using E = ContinueReceived;
  return codec::record<E>("ContinueReceived", codec::field("from", &E::from), codec::field("context", &E::context));
}
constexpr auto codec_record(codec::tag<DropReceived>) {
  using E = DropReceived;
  return codec::record<E>("DropReceived", codec::field("from", &E::from), codec::field("items", &E::items));
}
constexpr auto codec_record(codec::tag<FeatureRefused>) {
  using E = FeatureRefused;
  // All three fields are described without options, so "None" goes out as ordinary text in
  // `feature`.
  return codec::record<E>("FeatureRefused", codec::field("from", &E::from), codec::field("feature", &E::feature),
                          codec::field("reason", &E::reason));
}
constexpr auto codec_record(codec::tag<NotificationReceived>) {
  using E = NotificationReceived;
  // Every key of the notification, an absent category as null: the event
  // form, where the wire and requests leave it out.
  return codec::record<E>("NotificationReceived", codec::field("from", &E::from),
                          codec::field<codec::EveryKeyOf<Notification>>("notification", &E::notification));
}
constexpr auto codec_record(codec::tag<NotificationReplied>) {
  using E = NotificationReplied;
  return codec::record<E>("NotificationReplied", codec::field("from", &E::from), codec::field("key", &E::key));
}
constexpr auto codec_record(codec::tag<NotificationDismissed>) {
  using E = NotificationDismissed;
  return codec::record<E>("NotificationDismissed", codec::field("from", &E::from), codec::field("key", &E::key));
}
constexpr auto codec_record(codec::tag<RemoteInputActive>) {
  using E = RemoteInputActive;
  return codec::record<E>("RemoteInputActive", codec::field("from", &E::from), codec::field("active", &E::active));
}
constexpr auto codec_record(codec::tag<CameraActive>) {
  using E = CameraActive;
  return codec::record<E>("CameraActive", codec::field("from", &E::from), codec::field("active", &E::active));
}
constexpr auto codec_record(codec::tag<SharedFileServed>) {
  using E = SharedFileServed;
  return codec::record<E>("SharedFileServed", codec::field("from", &E::from), codec::field("path", &E::path),
                          codec::field("bytes", &E::bytes));
}
constexpr auto codec_record(codec::tag<PrintReceived>) {
  using E = PrintReceived;
  return codec::record<E>("PrintReceived", codec::field("from", &E::from), codec::field("document", &E::document),
                          codec::field("printer", &E::printer), codec::field("ok", &E::ok),
                          codec::field("message", &E::message));
}
constexpr auto codec_record(codec::tag<CertReceived>) {
  using E = CertReceived;
  // `replaced` has no omit_if_none, unlike the optional fields of TransferFailed, so this
  // description does not ask for its key to be dropped.
  return codec::record<E>("CertReceived", codec::field("from", &E::from), codec::field("subject", &E::subject),
                          codec::field("ca", &E::ca), codec::field("path", &E::path),
                          codec::field("replaced", &E::replaced), codec::field("already", &E::already));
}
constexpr auto codec_record(codec::tag<BackupReceived>) {
  using E = BackupReceived;
  return codec::record<E>("BackupReceived", codec::field("from", &E::from), codec::field("saved", &E::saved),
                          codec::field("skipped", &E::skipped), codec::field("bytes", &E::bytes),
                          codec::field("folder", &E::folder));
}
constexpr auto codec_record(codec::tag<FindRequested>) {
  using E = FindRequested;
  // `message` is optional too and is likewise not marked to be left out when empty.
  return codec::record<E>("FindRequested", codec::field("from", &E::from), codec::field("ring", &E::ring),
                          codec::field("locate", &E::locate), codec::field("message", &E::message));
}
constexpr auto codec_record(codec::tag<SyncCompleted>) {
  using E = SyncCompleted;
  // The list follows the struct's order, with `conflicts` described as a field like the counters,
  // even when it is empty.
  return codec::record<E>("SyncCompleted", codec::field("peer", &E::peer), codec::field("folder", &E::folder),
                          codec::field("sent", &E::sent), codec::field("received", &E::received),
                          codec::field("deleted", &E::deleted), codec::field("conflicts", &E::conflicts),
                          codec::field("incoming", &E::incoming));
}
constexpr auto codec_record(codec::tag<SnippetsSynced>) {
  using E = SnippetsSynced;
  return codec::record<E>("SnippetsSynced", codec::field("peer", &E::peer), codec::field("changed", &E::changed));
}
constexpr auto codec_record(codec::tag<ScreenLocked>) {
  using E = ScreenLocked;
  // `by` carries no omit_if_none, so a presence lock is not marked to lose its key.
  return codec::record<E>("ScreenLocked", codec::field("by", &E::by), codec::field("reason", &E::reason));
}
constexpr auto codec_record(codec::tag<SearchServed>) {
  using E = SearchServed;
  return codec::record<E>("SearchServed", codec::field("from", &E::from), codec::field("hits", &E::hits));
}

}  // namespace vhb::feature
