#include <algorithm>
#include <system_error>
#include <thread>

#include "audit/audit_log.hpp"
#include "clipboard/clipboard_history.hpp"
#include "discovery/beacon.hpp"
#include "discovery/beacon_record.hpp"
#include "discovery/mdns.hpp"
#include "node/discovery_connect.hpp"
#include "feature/cert_move_service.hpp"
#include "feature/clipboard_services.hpp"
#include "feature/sync_exchanges.hpp"
#include "feature/search_snippet_services.hpp"
#include "feature/stream_print_service.hpp"
#include "feature/transfer_feature.hpp"
#include "identity/stored_identity.hpp"
#include "log/log.hpp"
#include "node/audit_pump.hpp"
#include "node/desktop_clipboard_sink.hpp"
#include "node/event_relays.hpp"
#include "node/inbound.hpp"
#include "node/node.hpp"
#include "node/shared_folders.hpp"
#include "node/supervision.hpp"
#include "node/usb_autoconnect.hpp"
#include "node/webrtc_start.hpp"
#include "platform/key_protector_linux.hpp"
#include "platform/private_dir.hpp"
#include "plus/search_index.hpp"
#include "plus/snippet_store.hpp"
#include "rt/deadline.hpp"
#include "rt/spawn.hpp"
#include "session/capabilities.hpp"
#include "transfer/partial_transfers.hpp"
#include "transport_quic/quic_transport.hpp"
#include "transport_tcp/socket_endpoint.hpp"
#include "transport_tcp/tcp_transport.hpp"
#include "transport_webrtc/web_rtc_transport.hpp"
#include "trust/trust_file.hpp"

namespace vhb::node {

session::CapabilityRanges local_capability_versions() { return session::local_capabilities(); }

namespace {

// The download folder. Without a Downloads folder it lies in the data
// directory, and is then as private as everything else there.
NodeResult<void> create_download_folder(const std::filesystem::path& dir, const std::filesystem::path& data_dir) {
  std::error_code ec;
  const auto inside = dir.lexically_normal().lexically_relative(data_dir.lexically_normal());
  if (!inside.empty() && *inside.begin() != "..") {
    ec = platform::create_private_directories(dir);
  } else {
    std::filesystem::create_directories(dir, ec);
  }
  if (ec) return NodeError::io(ec);
  return {};
}

// Identities made by earlier builds on this computer say "windows". The
// platform tells peers which system the device runs, not a choice of the
// user, so a stored one that differs is brought to this system's and saved;
// the key, the id, the name and the creation time stay as they were, and
// peers trust the key, never this field. When the save fails the node still
// announces the right platform, and the next start tries again.
void bring_platform_up_to_date(identity::LocalIdentity& identity, platform::KeyProtector& key_store) {
  if (identity.info.platform == identity::kThisPlatform) return;
  identity.info.platform = identity::kThisPlatform;
  if (auto saved = identity::save_identity(identity, key_store); !saved) {
    VHB_LOG_WARN(kLogTarget, "identity platform not saved", log::field("error", saved.error().display()));
  }
}

// Journals of transfers too old to resume go before anything is received,
// on the pool: the network thread never touches the disk. A folder that
// cannot be pruned costs only disk space, so start-up goes on and says why.
rt::Task<void> prune_partial_transfers_logged(rt::WorkerPool workers, std::filesystem::path partial_root) {
  auto pruning = rt::run_blocking(
      workers, [partial_root] { return transfer::prune_partial_transfers(partial_root, kPartialTransferMaxAge); });
  auto pruned = co_await std::move(pruning);
  if (pruned && !*pruned) co_return;
  const std::string reason = pruned ? pruned->message() : "the worker pool stopped";
  VHB_LOG_WARN(kLogTarget, "partial transfers not pruned", log::field("path", partial_root.string()),
               log::field("error", reason));
}

// What start-up reads and writes in the data directory: its folders, the
// policy, the identity, the trust store, My Drop and the snippets. Read in
// one call on the pool, in this order.
struct NodeFiles {
  OrganisationPolicy loaded;
  bool audit_on = false;
  std::shared_ptr<const identity::LocalIdentity> identity;
  std::optional<trust::TrustStore> trust;
  std::shared_ptr<drop::DropStore> drop_store;
  std::shared_ptr<plus::SnippetStore> snippets;
};

NodeResult<NodeFiles> open_node_files(const NodeConfig& config, platform::KeyProtector& key_store,
                                      rt::SerialLane trust_lane) {
  NodeFiles files;
  files.loaded = load_organisation_policy(config.data_dir);
  files.audit_on = files.loaded.policy.audit_required || audit::audit_marker_present(config.data_dir / "audit");
  auto local =
      identity::load_or_create_identity(key_store, config.device_name, config.device_type, identity::kThisPlatform);
  if (!local) return NodeError::identity(local.error());
  bring_platform_up_to_date(*local, key_store);
  files.identity = std::make_shared<const identity::LocalIdentity>(std::move(*local));
  auto trust = trust::TrustStore::open(config.data_dir / trust::kTrustFileName, std::move(trust_lane));
  if (!trust) return NodeError::trust(trust.error());
  files.trust = std::move(*trust);
  auto drop_store = drop::open_drop_store(config.data_dir / "my-drop");
  if (!drop_store) return NodeError::my_drop(drop_store.error());
  files.drop_store = std::move(*drop_store);
  files.snippets = plus::SnippetStore::load(config.data_dir);
  return files;
}

rt::Task<void> close_listeners(std::vector<std::shared_ptr<transport::Listener>> listeners) {
  for (auto& listener : listeners) co_await listener->close();
}

rt::Task<NodeResult<std::shared_ptr<transport::Listener>>> listen_on(transport::TransportRegistry& registry,
                                                                     transport::TransportKind kind,
                                                                     transport::SocketAddress address) {
  auto transport = registry.get(kind);
  transport::PeerEndpoint local{kind, transport::PeerAddress::socket(address)};
  auto listener = co_await transport->listen(local);
  if (!listener) co_return NodeError::transport(listener.error());
  co_return std::move(*listener);
}

// What the discovery announces: this device, and the ports of its first QUIC
// and first TCP endpoint.
discovery::BeaconRecord announcement(const Node& node) {
  discovery::BeaconRecord record;
  record.device_id = node.identity->info.device_id;
  record.name = node.identity->info.device_name;
  record.device_type = node.identity->info.device_type;
  record.platform = node.identity->info.platform;
  auto port_of = [&](transport::TransportKind kind) -> std::optional<std::uint16_t> {
    for (const auto& endpoint : node.local_endpoints()) {
      if (endpoint.kind != kind) continue;
      if (const auto* socket = endpoint.address.get_if<transport::PeerAddress::Socket>()) return socket->addr.port();
      return std::nullopt;
    }
    return std::nullopt;
  };
  record.quic_port = port_of(transport::TransportKind::Quic);
  record.tcp_port = port_of(transport::TransportKind::Tcp);
  return record;
}

// What the features see of the node, once: its providers and the services
// of the subsystems streams are handed over to, and shared handles of the
// node's own parts. Its events become node events.
void build_feature_context(Node& node, feature::PlatformServices services) {
  feature::FeatureContext& ctx = node.features;
  ctx.own_id = node.own_id();
  ctx.folders =
      feature::FeatureFolders{node.config.download_dir, partial_transfers_dir(node.config), node.config.backup_dir,
                              node.sync_dir, node.config.data_dir / kPrintSpoolDirName};
  ctx.services = std::move(services);
  ctx.drop_store = node.drop_store;
  ctx.policy = node.policy;
  ctx.received_file_check = policy_file_check(node.policy);
  ctx.cancel = node.cancel;
  ctx.events = [events = node.events](feature::FeatureEvent event) mutable {
    events.send(node_event(std::move(event)));
  };
  // Read afresh for every stream: the user may have just changed the list.
  ctx.shared_folder_source = [workers = node.workers, dir = node.config.data_dir] {
    return load_shared_folders_on(workers, dir);
  };
  feature::HandoverServices& handover = ctx.handover;
  handover.clipboard_checks = std::make_shared<feature::ClipboardSubsystemChecks>();
  handover.clipboard_history = std::make_shared<clipboard::ClipboardHistory>(
      clipboard::kClipboardHistoryEntries, clipboard::kClipboardHistoryBytes, node.config.clipboard_history);
  handover.file_receiver = feature::make_transfer_file_receiver(node.workers);
  handover.print = std::make_shared<feature::StreamPrintService>(node.workers);
  handover.cert_move = std::make_shared<feature::CertificateSetMove>(node.workers);
  auto exchanges = std::make_shared<feature::SyncExchanges>(node.workers, node.policy, node.cancel);
  handover.photo_backup = exchanges;
  handover.folder_sync = exchanges;
  handover.search_index = feature::search_index_service(node.search_index);
  handover.snippets = feature::snippet_store_service(node.snippets);
}

rt::Task<void> run_mdns_logged(discovery::Discovery discovery, discovery::BeaconRecord record) {
  auto started = co_await discovery::run_mdns(std::move(discovery), std::move(record));
  if (!started) {
    VHB_LOG_WARN(kLogTarget, "mDNS unavailable; relying on beacon/QR", log::field("error", started.error().display()));
  }
}

// The data directory made private (0700 and ours) before anything is
// written into it, and the download folder, on the pool.
rt::Task<NodeResult<void>> prepare_folders(rt::WorkerPool workers, const NodeConfig& config) {
  auto preparing = rt::run_blocking(workers, [data_dir = config.data_dir, download_dir = config.download_dir] {
    if (auto ec = platform::prepare_data_dir(data_dir)) return NodeResult<void>(NodeError::io(ec));
    return create_download_folder(download_dir, data_dir);
  });
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return NodeError::io(std::make_error_code(std::errc::operation_canceled));
  co_return std::move(*prepared);
}

// The node's files read on the pool; what the policy file got wrong is
// logged, the policy failing closed on it.
rt::Task<NodeResult<NodeFiles>> read_node_files(rt::WorkerPool workers, const NodeConfig& config,
                                                std::shared_ptr<platform::KeyProtector> key_store) {
  auto opening_files = rt::run_blocking(
      workers, [config, key_store, lane = workers.lane()] { return open_node_files(config, *key_store, lane); });
  auto opened = co_await std::move(opening_files);
  if (!opened) co_return NodeError::io(std::make_error_code(std::errc::operation_canceled));
  if (!*opened) co_return opened->error();
  for (const auto& problem : (*opened)->loaded.problems) {
    VHB_LOG_WARN(kLogTarget, "policy problem; failing closed", log::field("error", problem));
  }
  co_return std::move(**opened);
}

// The carriers the node dials and listens with, and the listeners it opened.
struct Carriers {
  std::shared_ptr<transport::TransportRegistry> registry;
  UsbState usb;
  // Also in the registry; none without a usable rendezvous service.
  std::shared_ptr<transport_webrtc::WebRtcTransport> webrtc;
  std::vector<std::shared_ptr<transport::Listener>> listeners;
};

// QUIC and TCP always, USB as configured, WebRTC where a rendezvous service
// is set and its URL is accepted.
rt::Task<Carriers> start_carriers(rt::Executor ex, const NodeConfig& config, const identity::LocalIdentity& identity,
                                  const trust::TrustStore& trust, rt::WorkerPool workers) {
  Carriers carriers;
  carriers.registry = std::make_shared<transport::TransportRegistry>();
  carriers.registry->register_transport(std::make_shared<transport_quic::QuicTransport>());
  carriers.registry->register_transport(std::make_shared<transport_tcp::TcpTransport>());
  auto usb_starting = start_usb(ex, config.usb, *carriers.registry, workers);
  carriers.usb = co_await std::move(usb_starting);
  if (config.rendezvous_url) {
    carriers.webrtc = make_webrtc_transport(ex, *config.rendezvous_url, identity, trust, config.webrtc, workers);
    if (carriers.webrtc) carriers.registry->register_transport(carriers.webrtc);
  }
  co_return carriers;
}

// Start-up failed after the carriers started: the listeners opened so far
// close, and the USB provider and the rules it may have installed meanwhile go.
rt::Task<void> stop_carriers(Carriers& carriers) {
  co_await close_listeners(std::move(carriers.listeners));
  co_await stop_usb(carriers.usb);
}

// The listeners the configuration asks for; a listener that fails stops
// the carriers again.
rt::Task<NodeResult<void>> open_listeners(const NodeConfig& config, Carriers& carriers) {
  const std::array<std::pair<transport::TransportKind, std::optional<std::uint16_t>>, 2> wanted = {
      std::pair{transport::TransportKind::Quic, config.quic_port},
      std::pair{transport::TransportKind::Tcp, config.tcp_port}};
  for (const auto& [kind, port] : wanted) {
    if (!port) continue;
    auto address = transport_tcp::from_asio_endpoint(boost::asio::ip::tcp::endpoint(config.listen_ip, *port));
    auto listener = co_await listen_on(*carriers.registry, kind, address);
    if (!listener) {
      co_await stop_carriers(carriers);
      co_return listener.error();
    }
    carriers.listeners.push_back(std::move(*listener));
  }
  if (carriers.webrtc && config.rendezvous_listen) {
    auto listener = co_await carriers.webrtc->listen(carriers.webrtc->own_endpoint());
    if (!listener) {
      co_await stop_carriers(carriers);
      co_return NodeError::transport(listener.error());
    }
    carriers.listeners.push_back(std::move(*listener));
  }
  co_return NodeResult<void>();
}

// What start-up made before the node itself.
struct NodeParts {
  NodeFiles files;
  std::shared_ptr<audit::AuditLog> audit;
  std::shared_ptr<clipboard::OsClipboard> desktop_clipboard;
  policy::SharedPolicy policy;
  session::SharedHandshakeConfig hello;
  Carriers carriers;
};

std::shared_ptr<Node> assemble_node(rt::Executor ex, NodeConfig config, rt::WorkerPool workers, NodeParts parts,
                                    std::shared_ptr<platform::KeyProtector> key_store) {
  NodeFiles& files = parts.files;
  auto node = std::make_shared<Node>(*files.trust, std::move(workers));
  node->executor = ex;
  node->sync_dir = config.data_dir / "sync";
  node->team_dir = config.data_dir / "team";
  node->policy_problems = std::move(files.loaded.problems);
  node->listeners = std::move(parts.carriers.listeners);
  node->usb = std::move(parts.carriers.usb);
  node->identity = files.identity;
  node->key_store = std::move(key_store);
  node->hello = parts.hello;
  node->connections = connection::ConnectionManager::create(ex, parts.carriers.registry, node->hello, node->trust);
  node->drop_store = std::move(files.drop_store);
  node->search_index = std::make_shared<plus::SearchIndex>();
  node->snippets = std::move(files.snippets);
  node->discovery.emplace(files.identity->info.device_id);
  node->connections->set_endpoint_source(node_endpoint_source(config.rendezvous_url, node->trust, *node->discovery));
  node->connections->set_sighting_source(connection::discovery_sighting_source(*node->discovery));
  node->desktop_clipboard = std::move(parts.desktop_clipboard);
  node->policy = std::move(parts.policy);
  node->audit = std::move(parts.audit);
  node->preauth = PreauthLimiter::create(kPreauthGlobalLimit, kPreauthPerIpLimit);
  node->preauth->prefer(trusted_addresses_of(node->trust));
  node->registry = std::move(parts.carriers.registry);
  node->webrtc = std::move(parts.carriers.webrtc);
  node->config = std::move(config);
  return node;
}

// The node's own tasks. Every subscriber that must not miss early events
// subscribes before anything that publishes them runs.
void start_node_tasks(const std::shared_ptr<Node>& node) {
  const rt::Executor& ex = node->executor;
  auto connection_events = node->connections->subscribe();
  auto audit_events = node->subscribe();
  auto presence_events = node->subscribe();
  auto discovery_events = node->discovery->subscribe();
  auto discovered_to_connect = node->discovery->subscribe();
  auto trusted_to_connect = node->trust.subscribe();

  std::weak_ptr<Node> weak = node;
  for (const auto& listener : node->listeners) rt::spawn(ex, accept_loop(weak, node->cancel, listener));
  rt::spawn(ex, run_session_loop(weak, std::move(connection_events)));
  spawn_usb_tasks(node);
  rt::spawn(ex, audit_event_pump(node->cancel, std::move(audit_events), node->audit));
  rt::spawn(ex, watch_presence_lock(weak, node->cancel, std::move(presence_events)));
  rt::spawn(ex, relay_discovery_events(std::move(discovery_events), [weak](NodeEvent event) {
              auto strong = weak.lock();
              if (!strong) return false;
              strong->emit(std::move(event));
              return true;
            }));

  connect_discovered_devices(node, std::move(discovered_to_connect), std::move(trusted_to_connect));
}

// The node made known on the LAN: mDNS and the UDP beacon, as configured.
rt::Task<void> announce_node(Node& node) {
  const auto record = announcement(node);
  if (node.config.mdns) {
    co_await run_mdns_logged(*node.discovery, record);
  }
  if (node.config.beacon_port) {
    auto beacon = co_await node.discovery->start_beacon(*node.config.beacon_port, record, {});
    if (!beacon) VHB_LOG_WARN(kLogTarget, "UDP beacon unavailable", log::field("error", beacon.error().message()));
  }
}

}  // namespace

rt::WorkerPool node_worker_pool() {
  rt::PoolShape blocking;
  blocking.name = "node worker";
  blocking.threads = kNodeWorkerThreads;
  blocking.kept = kNodeWorkerThreadsKept;
  blocking.idle_end = kNodeWorkerIdleEnd;
  const std::size_t cores = std::max(2U, std::thread::hardware_concurrency());
  return rt::WorkerPool(std::move(blocking), rt::PoolShape::fixed("node compute", cores));
}

rt::Task<NodeResult<std::shared_ptr<Node>>> open_node_identity(NodeConfig config, feature::PlatformServices services) {
  auto key_store = platform::LinuxKeyProtector::in_data_dir(config.data_dir);
  auto node = co_await start_node(std::move(config), std::move(services), std::move(key_store));
  co_return node;
}

rt::Task<NodeResult<std::shared_ptr<Node>>> start_node(NodeConfig config, feature::PlatformServices services,
                                                       std::shared_ptr<platform::KeyProtector> key_store) {
  auto ex = co_await boost::asio::this_coro::executor;

  // Made first: start-up's own file work runs on this pool, and the trust
  // store and the audit log do theirs on lanes of it, one writer per file.
  rt::WorkerPool workers = node_worker_pool();

  auto preparing = prepare_folders(workers, config);
  if (auto prepared = co_await std::move(preparing); !prepared) co_return prepared.error();
  auto pruning = prune_partial_transfers_logged(workers, partial_transfers_dir(config));
  co_await std::move(pruning);
  auto reading = read_node_files(workers, config, key_store);
  auto read = co_await std::move(reading);
  if (!read) co_return read.error();

  NodeParts parts;
  parts.files = std::move(*read);
  OrganisationPolicy& loaded = parts.files.loaded;
  if (loaded.policy.lan_only) config.rendezvous_url.reset();
  parts.audit = std::make_shared<audit::AuditLog>(config.data_dir / "audit", parts.files.audit_on, workers.lane());
  if (config.desktop_clipboard) {
    auto opening = use_desktop_clipboard(services, workers);
    parts.desktop_clipboard = co_await std::move(opening);
  }
  parts.policy = policy::SharedPolicy(std::move(loaded.policy));
  install_policy_hooks(services, parts.policy, workers);
  auto hello = session::HandshakeConfig::create(*parts.files.identity, local_capability_versions());
  if (!hello) co_return NodeError::session(hello.error());
  parts.hello = *hello;

  auto starting = start_carriers(ex, config, *parts.files.identity, *parts.files.trust, workers);
  parts.carriers = co_await std::move(starting);
  auto listening = open_listeners(config, parts.carriers);
  if (auto listened = co_await std::move(listening); !listened) co_return listened.error();

  auto node = assemble_node(ex, std::move(config), std::move(workers), std::move(parts), std::move(key_store));
  build_feature_context(*node, std::move(services));
  start_node_tasks(node);
  auto announcing = announce_node(*node);
  co_await std::move(announcing);

  node->trust_reload = node->trust.spawn_reload(ex, kTrustReloadInterval);
  rt::spawn(ex, abort_trust_reload_on_shutdown(node->cancel, node->trust_reload));
  co_return node;
}

rt::Task<void> shutdown_node(Node& node) {
  node.cancel.cancel();
  node.pending_pairings.clear();
  if (node.discovery) node.discovery->cancellation_token().cancel();
  co_await node.connections->close_all();
  for (const auto& listener : node.listeners) co_await listener->close();
  co_await stop_usb(node.usb);
  // The network thread waits for the calls without blocking; the join that
  // follows then only ends idle threads, unless a call outlived the limit.
  auto draining = rt::with_deadline(rt::never_cancelled(), kWorkerDrainLimit, node.workers.drain());
  if (auto drained = co_await std::move(draining); !drained) {
    VHB_LOG_WARN(kLogTarget, "blocking calls still running at shutdown; waiting for them");
  }
  node.workers.join();
}

}  // namespace vhb::node
