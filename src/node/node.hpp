#pragma once
// The running node: the one shared record that owns this device's identity,
// its trust store, transports and listeners, the connection manager,
// discovery, the organisation policy and audit log, and the node-event
// channel, and the feature context it serves other devices' streams with.
// start_node builds it, shutdown_node stops it; the node's own tasks hold it
// weakly, so dropping the last strong reference lets them end.
#include <filesystem>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audit/audit_log.hpp"
#include "connection/connection_manager.hpp"
#include "discovery/discovered_peer.hpp"
#include "discovery/discovery.hpp"
#include "drop/drop_store.hpp"
#include "feature/feature_context.hpp"
#include "identity/local_identity.hpp"
#include "node/node_config.hpp"
#include "node/node_error.hpp"
#include "node/node_event.hpp"
#include "node/node_records.hpp"
#include "node/policy_hooks.hpp"
#include "node/preauth_limiter.hpp"
#include "node/share_links.hpp"
#include "pairing/pair_initiate.hpp"
#include "pairing/pairing_offer.hpp"
#include "pairing/pending_pairings.hpp"
#include "platform/key_protector.hpp"
#include "plus/folder_entry.hpp"
#include "plus/search_results.hpp"
#include "plus/snippet.hpp"
#include "protocol/capability.hpp"
#include "rt/cancellation.hpp"
#include "rt/spawn.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"
#include "session/session.hpp"
#include "session/session_handshake.hpp"
#include "transfer/send_item.hpp"
#include "transport/transport_registry.hpp"
#include "transport/transport.hpp"
#include "transport_usb/usb_provider.hpp"
#include "transport_webrtc/offer_answer.hpp"
#include "trust/trust_store.hpp"

namespace vhb::clipboard {
class OsClipboard;
}

namespace vhb::transport_webrtc {
class WebRtcTransport;
}

namespace vhb::plus {
class SearchIndex;
class SnippetStore;
struct FoundCert;
}  // namespace vhb::plus

namespace vhb::node {

inline constexpr std::string_view kLogTarget = "vhb_node";
inline constexpr std::string_view kUsbLogTarget = "vhb_node::usb";

// Room of the node-event channel.
inline constexpr std::size_t kNodeEventChannelCapacity = 1024;
// Unauthenticated connections served at once, overall and per remote address.
inline constexpr std::size_t kPreauthGlobalLimit = 64;
inline constexpr std::size_t kPreauthPerIpLimit = 16;
// Age after which a partial incoming transfer is dropped at start.
inline constexpr std::chrono::seconds kPartialTransferMaxAge{259'200};
// How often the trust store looks for changes made by another process.
inline constexpr std::chrono::seconds kTrustReloadInterval{2};
// The node's worker pool: file writes with their fsyncs, child processes
// and other blocking work, which never run on the network thread. A thread
// is started for a call no idle thread takes, up to kNodeWorkerThreads, and
// threads idle for kNodeWorkerIdleEnd end, down to kNodeWorkerThreadsKept.
// Its CPU work (sealing, opening and compressing transfer records) has a
// pool of its own, one thread per core.
inline constexpr std::size_t kNodeWorkerThreads = 64;
inline constexpr std::size_t kNodeWorkerThreadsKept = 4;
inline constexpr std::chrono::seconds kNodeWorkerIdleEnd{5};
rt::WorkerPool node_worker_pool();
// Dial passes of a feature connection.
inline constexpr std::uint32_t kFeatureConnectPasses = 3;

inline constexpr std::string_view kUsbOffReason = "USB is turned off (VHB_USB=off)";

// Serials with a USB connect attempt running; tested and changed in one step.
struct UsbConnectSet {
  // Tested and changed by the node's USB tasks, all on the network thread,
  // and read by the USB test between runs of it.
  std::mutex lock;
  std::set<std::string> serials;
};

// USB cable links: the provider and its reverse listener when they run, or
// the reason USB is unavailable.
struct UsbState {
  std::optional<std::string> unavailable_reason;
  std::shared_ptr<transport_usb::UsbProvider> provider;
  std::shared_ptr<transport::Listener> reverse_listener;
  std::shared_ptr<UsbConnectSet> connecting = std::make_shared<UsbConnectSet>();
};

// (device, sync folder name) pairs whose sync_now runs from this side; tested and changed in one step.
struct SyncsInProgress {
  // Tested and changed by sync_now's tasks, all on the network thread, and
  // by the folder sync test between runs of it.
  std::mutex lock;
  std::set<std::pair<identity::DeviceId, std::string>> pairs;
};

// A six-digit code as shown: "123 456", and when it stops working.
struct PairingCode {
  std::string code;
  std::uint64_t expires_at = 0;  // Unix seconds
  bool operator==(const PairingCode&) const = default;
};

class Node : public std::enable_shared_from_this<Node> {
 public:
  Node(trust::TrustStore store, rt::WorkerPool pool) : trust(std::move(store)), workers(std::move(pool)) {}
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // ---- what start-up assembled -----------------------------------------
  rt::Executor executor;
  NodeConfig config;
  std::filesystem::path sync_dir;
  std::filesystem::path team_dir;
  std::vector<std::string> policy_problems;
  std::vector<std::shared_ptr<transport::Listener>> listeners;
  trust::TrustStore trust;
  // Started first by start_node (the trust store and the audit log each have
  // a lane on it), joined last by shutdown_node.
  rt::WorkerPool workers;
  // Enrolment, team policy and leaving change files and the policy in force together: one at a time.
  rt::SerialLane team_lane = workers.lane();
  UsbState usb;
  std::shared_ptr<const identity::LocalIdentity> identity;
  std::shared_ptr<platform::KeyProtector> key_store;
  session::SharedHandshakeConfig hello;
  std::shared_ptr<connection::ConnectionManager> connections;
  pairing::PendingPairings pending_pairings;
  std::shared_ptr<drop::DropStore> drop_store;
  std::optional<discovery::Discovery> discovery;
  // This desktop's clipboard, whose writer is the clipboard sink; none without a display.
  std::shared_ptr<clipboard::OsClipboard> desktop_clipboard;
  // This device's file index and snippet store, shared by the local API and
  // the streams of other devices.
  std::shared_ptr<plus::SearchIndex> search_index;
  std::shared_ptr<plus::SnippetStore> snippets;
  policy::SharedPolicy policy;
  std::shared_ptr<audit::AuditLog> audit;
  // Moved on by every change of the presence lock and every up or down of
  // its device: a grace wait started under an older value locks nothing.
  std::shared_ptr<std::atomic<std::uint64_t>> presence_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<PreauthLimiter> preauth;
  // Publishing changes nothing a reader of the node sees.
  mutable NodeEventSender events{kNodeEventChannelCapacity};
  rt::CancellationToken cancel;
  std::shared_ptr<transport::TransportRegistry> registry;
  // Also in the registry; none without a usable rendezvous service.
  std::shared_ptr<transport_webrtc::WebRtcTransport> webrtc;
  rt::TaskHandle<void> trust_reload;
  std::shared_ptr<SyncsInProgress> syncs_in_progress = std::make_shared<SyncsInProgress>();
  // What the features see of this node, built once by start_node: the
  // platform services and the hand-over services live here, beside shared
  // handles of the pool, the policy, the token and the event channel.
  feature::FeatureContext features{workers};

 private:
  // The name rename_self stored, on the network thread.
  std::optional<std::string> renamed_to_;

 public:
  const identity::DeviceId& own_id() const { return identity->info.device_id; }
  // The feature context, holding the node for as long as it is held.
  std::shared_ptr<const feature::FeatureContext> feature_context() const;

  // ---- node events ---------------------------------------------------------
  // Never blocks, never fails; dropped when nobody listens.
  void emit(NodeEvent event) const;
  // Sees only events published after the call.
  rt::BroadcastReceiver<NodeEvent> subscribe() const;

  // ---- organisation policy -------------------------------------------------
  NodeResult<void> ensure_allowed(protocol::Capability capability) const;
  NodeResult<void> check_text_policy(std::string_view text) const;

  // ---- devices, grants and identity ---------------------------------------
  NodeResult<identity::DeviceId> resolve_device(std::string_view selector) const;
  std::vector<std::pair<trust::TrustedDevice, connection::ConnectionState>> trusted_devices_with_state() const;
  // Grant changes, revocation and renaming wait for the disk (and for the
  // trust store's lock, which another process may hold) on the pool; each
  // change of trust leaves its audit entry before it answers.
  rt::Task<NodeResult<void>> set_grant(identity::DeviceId device, protocol::Capability capability, trust::Grant grant);
  rt::Task<NodeResult<void>> revoke_device(identity::DeviceId device);
  // Stores the new name for the next start; the running identity keeps its own.
  rt::Task<NodeResult<void>> rename_self(std::string name);
  // The name the stored identity carries: the running one's until a rename.
  std::string stored_name() const { return renamed_to_.value_or(identity->info.device_name); }
  std::vector<discovery::DiscoveredPeer> discovered_others() const;
  std::vector<transport::PeerEndpoint> local_endpoints() const;
  std::vector<transport::PeerEndpoint> advertised_endpoints() const;
  std::vector<TransportStatus> transport_status() const;
  // Where to dial a device that offered pairing: what discovery saw of it,
  // then the offer's hints not seen there.
  std::vector<transport::PeerEndpoint> peer_endpoints(const pairing::PairingOfferPayload& offer) const;

  // ---- pairing offers ---------------------------------------------------------
  // A single-use offer for this device with the advertised endpoints as hints.
  pairing::PairingOfferPayload new_pairing_offer() const;
  NodeResult<PairingCode> new_pairing_code() const;
  // Publishes the outcome of a pairing this node started as paired or
  // pairing_failed.
  pairing::PairingReporter pairing_reporter() const;

  // ---- feature connections ----------------------------------------------------
  // The policy's switch for the capability, then the device's live session or
  // up to three dial passes within 90 s.
  rt::Task<NodeResult<session::Session>> connect_for_feature(identity::DeviceId device,
                                                             protocol::Capability capability);

  // ---- sending files (send_files.cpp) -----------------------------------------
  // The policy's switch, then up to six attempts, each connecting with up to
  // four passes; transfer_done or transfer_failed published at the end.
  // `on_transfer_id` hears the transfer's own id, the one its events carry,
  // as soon as an attempt knows it; `last_done`, when given, keeps how far the
  // send had got by its latest progress report.
  rt::Task<NodeResult<transfer::TransferSummary>> send_files(
      identity::DeviceId device, std::vector<transfer::SendItem> items, rt::CancellationToken token,
      std::function<void(const std::string&)> on_transfer_id = {},
      std::shared_ptr<std::optional<std::uint64_t>> last_done = nullptr);

  // ---- what this device shares and offers --------------------------------------
  // The certificate sets under $HOME/NPKI and the certificate locator's folder.
  std::vector<plus::FoundCert> local_certs() const;
  // The folders paired devices may browse; none when the file is missing or broken.
  rt::Task<std::vector<plus::SharedFolder>> shared_folders() const;
  // Checks the whole list, then stores it; a refused list changes nothing.
  rt::Task<NodeResult<void>> set_shared_folders(std::vector<plus::SharedFolder> folders);
  // The saved sync folders; none when the file is missing or broken.
  rt::Task<std::vector<plus::SyncFolder>> sync_folders() const;
  // Every path absolute, then the registry's checks; a refused list changes nothing.
  rt::Task<NodeResult<void>> set_sync_folders(std::vector<plus::SyncFolder> folders);

  // ---- browser share links (share_links.cpp) -----------------------------------
  // The links being served, in memory only.
  std::shared_ptr<share_link::ShareLinks> share_links = std::make_shared<share_link::ShareLinks>();
  // Makes a link's peer connection; webrtcbin when nothing else was put here.
  transport_webrtc::NewPeerConnectionFor share_peers;
  // Checks, registers and starts one link; the lifetime is held to 60 s .. 7 days.
  rt::Task<NodeResult<ShareLink>> create_share_link(std::filesystem::path path, std::chrono::seconds lifetime);
  // create_share_link's steps after the file's stat, which it makes on the pool.
  NodeResult<ShareLink> start_share_link(const std::filesystem::path& path, const share_link::SharedFileStat& file,
                                         std::chrono::seconds lifetime);
  // True when a running link had that id (exactly): it is stopped.
  bool cancel_share_link(std::string_view id);

  // ---- file search and snippets (search_and_snippets.cpp) ---------------------
  // Another device's hits; no time limit of its own.
  rt::Task<NodeResult<plus::SearchResults>> search_device(identity::DeviceId device, std::string query,
                                                          std::uint32_t limit);
  // Saving and deleting push the change to the connected devices allowed
  // to receive snippets, without waiting for them.
  rt::Task<NodeResult<plus::Snippet>> save_snippet(std::optional<std::string> id, std::string title, std::string text);
  rt::Task<NodeResult<bool>> delete_snippet(std::string id);
  void announce_snippets();
  // One exchange with the device; publishes snippets_synced with the count.
  rt::Task<NodeResult<std::uint64_t>> sync_snippets(identity::DeviceId device);
};

// The capability ranges this node's hellos offer.
session::CapabilityRanges local_capability_versions();

// Builds the key store for data_dir/"identity.key" and starts the node.
rt::Task<NodeResult<std::shared_ptr<Node>>> open_node_identity(NodeConfig config, feature::PlatformServices services);
// Start-up in its fixed order; on failure whatever was built is dropped again
// and nothing keeps running.
rt::Task<NodeResult<std::shared_ptr<Node>>> start_node(NodeConfig config, feature::PlatformServices services,
                                                       std::shared_ptr<platform::KeyProtector> key_store);
// Stops the node's tasks, closes every session ("shutting down") and every
// listener, then waits for the blocking work already queued on the worker
// pool (a save in progress is finished, not cut off; the wait itself holds
// no thread, for at most kWorkerDrainLimit) and stops the pool. Never fails.
inline constexpr std::chrono::milliseconds kWorkerDrainLimit{2000};
rt::Task<void> shutdown_node(Node& node);

// ---- discovered devices and the dialer's endpoint source -----------------------
std::vector<DiscoveredDevice> describe_discovered(std::vector<discovery::DiscoveredPeer> snapshot,
                                                  const trust::TrustStore& trust);
connection::EndpointSource node_endpoint_source(std::optional<std::string> rendezvous, trust::TrustStore trust,
                                                discovery::Discovery discovery);

}  // namespace vhb::node
