/*
 * Starts a node and builds the shared agent record around it. start_agent_node makes the prompt
 * broker first, because the node takes its prompts at start, then loads the history and spawns
 * three tasks: recorder, purge timer and event pump. Node events flow through the pump into the
 * same push channel the broker was given. get_state and resolve_device read the running node, so
 * agent->node must be set before either is called.
 */
#include "agent/agent.hpp"

#include <boost/asio/this_coro.hpp>

#include "agent/history_recorder.hpp"
#include "clipboard/clipboard_history.hpp"
#include "codec/text.hpp"
#include "identity/public_key.hpp"
#include "ipc/endpoint_path.hpp"
#include "log/log.hpp"
#include "rt/sleep.hpp"
#include "wifi/nmcli_joiner.hpp"

namespace vhb::agent {

namespace {

// True when at least one port is set and not 0; otherwise a retry on system-chosen ports would
// only repeat the first try.
bool fallback_allowed(const node::NodeConfig& config) {
  return (config.quic_port && *config.quic_port != 0) || (config.tcp_port && *config.tcp_port != 0);
}

// An unset port stays unset: QUIC 4000 without TCP becomes QUIC 0, still without TCP.
node::NodeConfig on_system_ports(node::NodeConfig config) {
  if (config.quic_port) config.quic_port = 0;
  if (config.tcp_port) config.tcp_port = 0;
  return config;
}

std::string path_text(const std::filesystem::path& path) { return codec::utf8_lossy(path.string()); }

}  // namespace

// Judges by the error's text, lowercased so that one spelling of each pattern is enough. 10048 is
// the Windows socket code for an address in use.
bool is_addr_in_use(const node::NodeError& error) {
  const std::string text = codec::to_lowercase(error.display());
  return text.find("address already in use") != std::string::npos || text.find("addrinuse") != std::string::npos ||
         text.find("os error 10048") != std::string::npos;
}

TextResult<identity::DeviceId> Agent::resolve_device(std::string_view selector) const {
  auto resolved = node->resolve_device(selector);
  if (!resolved) return TextResult<identity::DeviceId>(boost::system::in_place_error, resolved.error().display());
  return *resolved;
}

NodeState Agent::get_state() const {
  NodeState state;
  state.me = node->identity->info;
  state.stored_name = node->stored_name();
  state.fingerprint = identity::key_fingerprint(state.me.public_key);
  for (auto& [device, connection] : node->trusted_devices_with_state()) {
    NodeDevice entry;
    entry.fingerprint = identity::key_fingerprint(device.info.public_key);
    // One lookup serves both the transport and last_seen, so an entry that names a transport is
    // also shown as heard from now.
    const auto live = node->connections->session(device.info.device_id);
    if (live) entry.transport = live->transport_kind();
    entry.removed_us = node->connections->removed_us(device.info.device_id);
    // Moved only after the lookups above have used the device's id and key.
    entry.info = std::move(device.info);
    entry.display_name = std::move(device.display_name);
    entry.state = connection;
    entry.blocked = device.blocked;
    entry.paired_at = device.paired_at;
    // Heard from this moment while its session is up; the store keeps when
    // it was last heard (refreshed as its session ends).
    entry.last_seen = live ? std::optional<std::uint64_t>(rt::unix_time_s()) : device.last_seen;
    entry.grants = std::move(device.grants);
    state.devices.push_back(std::move(entry));
  }
  state.transports = node->transport_status();
  state.download_dir = path_text(node->config.download_dir);
  state.data_dir = path_text(node->config.data_dir);
  state.version = std::string(rt::kProgramVersion);
  state.host = host;
  state.demo = false;
  state.backup_dir = path_text(node->config.backup_dir);
  // The switch as set_clipboard_history left it, the configured value before.
  const auto& history = node->features.handover.clipboard_history;
  state.clipboard_history = history ? history->enabled() : node->config.clipboard_history;
  return state;
}

// The next deadline is set after the purge, so one that takes 40 seconds puts the next 3640
// seconds after its own start.
rt::Task<void> my_drop_purge_task(std::weak_ptr<node::Node> node, rt::CancellationToken stop) {
  rt::Instant next = rt::clock().now();
  for (;;) {
    if (co_await rt::sleep_until(next, stop) == rt::WaitStatus::cancelled) co_return;
    std::shared_ptr<drop::DropStore> store;
    std::optional<rt::WorkerPool> workers;
    {
      // The strong reference ends with this block, before the purge is awaited, so neither a long
      // purge nor the hour's sleep keeps the node alive. The store and the workers are copied out
      // because the purge still needs them.
      auto strong = node.lock();
      if (!strong) co_return;
      store = strong->drop_store;
      workers = strong->workers;
    }
    if (store) {
      auto purging = rt::run_blocking(*workers, [store] { return store->purge_expired_drop_items(); });
      auto purged = co_await std::move(purging);
      // The outer result comes from the worker pool, the inner from the purge itself. Only the
      // inner error is logged, and the timer goes on after either.
      if (purged && !*purged) {
        VHB_LOG_WARN(kLogTarget, "Ra Ruda purge failed", log::field("error", purged->error().display()));
      }
    }
    // Counted from this tick, however late it came: no catch-up bursts.
    next = rt::clock().now() + kDropPurgeInterval;
  }
}

rt::Task<void> node_event_pump(rt::BroadcastReceiver<node::NodeEvent> events, PushSender pushes) {
  for (;;) {
    auto next = co_await events.recv();
    if (!next) {
      // Lagging means that some events were missed, not that the channel is gone: the pump skips
      // them and reads on. Any other error ends it.
      if (next.error().kind == rt::BroadcastError::Kind::lagged) continue;
      co_return;
    }
    publish_push(pushes, AgentEvent{std::move(*next)});
  }
}

rt::Task<node::NodeResult<std::shared_ptr<Agent>>> start_agent_node(node::NodeConfig config,
                                                                    feature::PlatformServices services,
                                                                    std::string host, NodeStarter starter) {
  using Out = node::NodeResult<std::shared_ptr<Agent>>;
  if (!starter) {
    starter = [](node::NodeConfig c, feature::PlatformServices s) { return node::open_node_identity(c, s); };
  }
  // The endpoint's folder holds the agent's lock and socket: no link shares from it.
  config.private_dirs.push_back(ipc::endpoint_paths(config.data_dir).socket.parent_path());
  PushSender pushes = make_push_channel();
  auto prompts = std::make_shared<PromptBroker>(pushes);
  // One broker fills both slots, so respond_consent can answer either sort of prompt by its id. It
  // has to be in place before the starter is given the services.
  services.pairing_prompt = prompts;
  services.consent_prompt = prompts;

  auto first = starter(config, services);
  auto started = co_await std::move(first);
  // At most one retry, and only for a busy port; if that fails too, the second error is the one
  // returned.
  if (!started && fallback_allowed(config) && is_addr_in_use(started.error())) {
    VHB_LOG_WARN(kLogTarget, "default ports busy; using ephemeral ports",
                 log::field("error", started.error().display()));
    auto second = starter(on_system_ports(config), services);
    started = co_await std::move(second);
  }
  if (!started) co_return Out(boost::system::in_place_error, started.error());
  std::shared_ptr<node::Node> node = std::move(*started);

  auto loading = rt::run_blocking(node->workers, [dir = node->config.data_dir, workers = node->workers] {
    return TransferHistory::load(dir, workers);
  });
  auto loaded = co_await std::move(loading);
  // When loading gives no result, the agent still starts, with an empty history under the same
  // data directory.
  auto history = loaded ? std::move(*loaded)
                        : std::make_shared<TransferHistory>(node->config.data_dir / kHistoryFileName, true,
                                                            std::vector<transfer::TransferRecord>{}, node->workers);

  auto agent = std::make_shared<Agent>();
  agent->host = std::move(host);
  agent->node = node;
  agent->prompts = std::move(prompts);
  agent->pushes = pushes;
  agent->history = history;
  agent->wifi_joiner = wifi::make_nmcli_joiner(wifi::NmcliJoinerOptions::from_environment());
  if (node->desktop_clipboard) agent->clipboard_reader = desktop_clipboard_reader(node->desktop_clipboard);

  auto ex = co_await boost::asio::this_coro::executor;
  // None of the three tasks is given the agent itself, so they do not keep it alive: its
  // destructor can still run and cancel the stop signal the purge timer waits on.
  agent->background.push_back(rt::spawn(ex, history_recorder_task(node->subscribe(), history, node)));
  agent->background.push_back(rt::spawn(ex, my_drop_purge_task(node, agent->stop)));
  agent->background.push_back(rt::spawn(ex, node_event_pump(node->subscribe(), pushes)));
  co_return agent;
}

}  // namespace vhb::agent
