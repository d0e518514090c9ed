#pragma once
// The records the local API's replies are made of where no other library
// owns them: the status, the node state with its device entries, a pairing
// offer, a lock answer, a clipboard history item and a search over devices.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "connection/connection_state.hpp"
#include "identity/device_id.hpp"
#include "identity/device_info.hpp"
#include "node/node_records.hpp"
#include "plus/search_results.hpp"
#include "transport/transport_kind.hpp"
#include "trust/grant.hpp"

namespace vhb::agent {

// The status reply.
struct AgentStatus {
  std::uint32_t pid = 0;
  std::string host;  // "agent" headless, "desktop" inside the desktop application
  std::string version;
  identity::DeviceId device_id;
  std::string device_name;
  bool operator==(const AgentStatus&) const = default;
};

constexpr auto codec_record(codec::tag<AgentStatus>) {
  using S = AgentStatus;
  return codec::record<S>("AgentStatus", codec::field("pid", &S::pid), codec::field("host", &S::host),
                          codec::field("version", &S::version), codec::field("device_id", &S::device_id),
                          codec::field("device_name", &S::device_name));
}

// One trusted device in the get_state reply, with its connection state.
struct NodeDevice {
  identity::DeviceInfo info;
  std::string display_name;
  std::string fingerprint;
  connection::ConnectionState state = connection::ConnectionState::Disconnected;
  std::optional<transport::TransportKind> transport;  // of its session; none without one
  bool blocked = false;
  std::uint64_t paired_at = 0;
  std::optional<std::uint64_t> last_seen;  // now while its session is up
  trust::Grants grants;
  // It refused our last session because it no longer trusts this device;
  // written only when true.
  bool removed_us = false;
  bool operator==(const NodeDevice&) const = default;
};

constexpr auto codec_record(codec::tag<NodeDevice>) {
  using D = NodeDevice;
  return codec::record<D>("NodeDevice", codec::field("info", &D::info), codec::field("display_name", &D::display_name),
                          codec::field("fingerprint", &D::fingerprint), codec::field("state", &D::state),
                          codec::field("transport", &D::transport), codec::field("blocked", &D::blocked),
                          codec::field("paired_at", &D::paired_at), codec::field("last_seen", &D::last_seen),
                          codec::field("grants", &D::grants),
                          codec::field("removed_us", &D::removed_us, {.omit_if_default = true}));
}

// The get_state reply. The folders are text already: the dispatcher makes
// them so with replacement characters, so this reply cannot fail.
struct NodeState {
  identity::DeviceInfo me;
  // The name the stored identity carries: what other devices see from the
  // next start on (a rename leaves the running identity as it is).
  std::string stored_name;
  std::string fingerprint;
  std::vector<NodeDevice> devices;  // ascending device id
  std::vector<node::TransportStatus> transports;
  std::string download_dir;
  std::string data_dir;
  std::string version;
  std::string host;
  bool demo = false;
  std::string backup_dir;
  bool clipboard_history = false;
  bool operator==(const NodeState&) const = default;
};

constexpr auto codec_record(codec::tag<NodeState>) {
  using S = NodeState;
  return codec::record<S>("NodeState", codec::field("me", &S::me), codec::field("stored_name", &S::stored_name),
                          codec::field("fingerprint", &S::fingerprint), codec::field("devices", &S::devices),
                          codec::field("transports", &S::transports), codec::field("download_dir", &S::download_dir),
                          codec::field("data_dir", &S::data_dir), codec::field("version", &S::version),
                          codec::field("host", &S::host), codec::field("demo", &S::demo),
                          codec::field("backup_dir", &S::backup_dir),
                          codec::field("clipboard_history", &S::clipboard_history));
}

// The create_pairing_offer reply.
struct PairingOfferInfo {
  std::string uri;
  std::string svg;  // the link as a QR code
  std::uint64_t expires_at = 0;
  std::string code;  // "123 456"
  bool operator==(const PairingOfferInfo&) const = default;
};

constexpr auto codec_record(codec::tag<PairingOfferInfo>) {
  using P = PairingOfferInfo;
  return codec::record<P>("PairingOfferInfo", codec::field("uri", &P::uri), codec::field("svg", &P::svg),
                          codec::field("expires_at", &P::expires_at), codec::field("code", &P::code));
}

// The other device's answer to lock_device.
struct LockResult {
  bool locked = false;
  std::optional<std::string> note;
  bool operator==(const LockResult&) const = default;
};

constexpr auto codec_record(codec::tag<LockResult>) {
  return codec::record<LockResult>("LockResult", codec::field("locked", &LockResult::locked),
                                   codec::field("note", &LockResult::note));
}

// One item of the clipboard history, newest first in the reply. An image
// has no text; the thumbnail and its size come together or not at all.
struct ClipboardHistoryItem {
  identity::DeviceId from;
  std::string kind;  // "text", "url", "image" or "html"
  std::optional<std::string> text;
  std::uint64_t copied_at = 0;
  std::optional<std::string> thumbnail;  // "data:image/png;base64,..."
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool operator==(const ClipboardHistoryItem&) const = default;
};

constexpr auto codec_record(codec::tag<ClipboardHistoryItem>) {
  using C = ClipboardHistoryItem;
  constexpr codec::FieldOptions omit{.omit_if_none = true};
  return codec::record<C>("ClipboardHistoryItem", codec::field("from", &C::from), codec::field("kind", &C::kind),
                          codec::field("text", &C::text), codec::field("copied_at", &C::copied_at),
                          codec::field("thumbnail", &C::thumbnail, omit), codec::field("width", &C::width, omit),
                          codec::field("height", &C::height, omit));
}

// One device's part of a search over every connected device.
struct DeviceSearchResult {
  identity::DeviceId device;
  std::string name;
  bool local = false;                          // this computer's own search
  std::optional<plus::SearchResults> results;  // none when its search failed
  std::optional<std::string> error;            // why, "timed out" past the deadline
  bool operator==(const DeviceSearchResult&) const = default;
};

constexpr auto codec_record(codec::tag<DeviceSearchResult>) {
  using D = DeviceSearchResult;
  return codec::record<D>("DeviceSearchResult", codec::field("device", &D::device), codec::field("name", &D::name),
                          codec::field("local", &D::local), codec::field("results", &D::results),
                          codec::field("error", &D::error));
}

}  // namespace vhb::agent
