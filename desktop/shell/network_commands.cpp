/*
 * Answers two page commands about the network: one checks whether the node's listening ports are
 * reachable, the other opens a desktop settings program. The check blocks, so it runs on a worker
 * pool of its own and a coroutine on the runtime sends the reply when it is done. Opening settings
 * runs directly in the command's handler.
 */
#include "shell/network_commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <array>
#include <span>
#include <vector>

#include "node/node_config.hpp"
#include "platform/detached_process.hpp"
#include "productivity/notification_actions.hpp"
#include "shell/command_table.hpp"

namespace vhb::shell {

namespace {

// Order is preference: with both gufw and kcm_firewall installed, gufw opens.
constexpr std::array<std::string_view, 4> kFirewallSettings = {"firewall-config", "org.fedoraproject.FirewallConfig",
                                                               "gufw", "kcm_firewall"};
constexpr std::array<std::string_view, 3> kZoneSettings = {"nm-connection-editor", "gnome-network-panel",
                                                           "kcm_networkmanagement"};

void network_hint(const CommandContext& context, NoArgs, CommandDone done) {
  // co_spawn keeps the lambda, and the done it captured, alive until the coroutine ends; done is
  // still needed after the wait.
  boost::asio::co_spawn(
      context.io,
      [done = std::move(done)]() -> rt::Task<void> {
        auto checking = rt::run_blocking(network_check_workers(), [] { return check_desktop_network(); });
        auto checked = co_await std::move(checking);
        // A check that could not run answers as one that found nothing.
        done(command_reply((checked ? *checked : updater::NetworkHint{}).serialize()));
      },
      boost::asio::detached);
}

struct NetworkSettingsArgs {
  bool firewall = false;
};
constexpr auto codec_record(codec::tag<NetworkSettingsArgs>) {
  return codec::record<NetworkSettingsArgs>("NetworkSettingsArgs",
                                            codec::field("firewall", &NetworkSettingsArgs::firewall));
}

void open_network_settings_row(const CommandContext&, NetworkSettingsArgs args, CommandDone done) {
  reply_null_or(done, open_network_settings(args.firewall));
}

}  // namespace

const rt::WorkerPool& network_check_workers() {
  // Created on first use and shared by later calls; its size of one makes overlapping checks
  // queue.
  static const rt::WorkerPool pool(1);
  return pool;
}

updater::NetworkHint check_desktop_network() {
  using Protocol = updater::ListeningPort::Protocol;
  const auto config = node::desktop_node_config(std::nullopt);
  std::vector<updater::ListeningPort> ports;
  // An unset port adds no entry. QUIC runs over UDP, so its port is listed as udp: TCP and QUIC
  // set without a beacon give one tcp and one udp entry.
  if (config.tcp_port) ports.push_back({Protocol::tcp, *config.tcp_port});
  if (config.quic_port) ports.push_back({Protocol::udp, *config.quic_port});
  if (config.beacon_port) ports.push_back({Protocol::udp, *config.beacon_port});
  return updater::check_network(ports);
}

boost::system::result<void, std::string> open_network_settings(bool firewall) {
  const auto entries = firewall ? std::span<const std::string_view>(kFirewallSettings)
                                : std::span<const std::string_view>(kZoneSettings);
  for (const auto entry : entries) {
    // The first entry with a file decides the result: if its launch fails, that error is returned
    // and later entries are not tried.
    if (const auto file = productivity::desktop_entry_file(entry))
      return platform::start_detached("gio", {"launch", file->string()});
  }
  return boost::system::result<void, std::string>(boost::system::in_place_error,
                                                  std::string(kNetworkSettingsUnavailable));
}

void add_network_commands(CommandTable& table) {
  table.set("network_hint", network_hint);
  table.set("open_network_settings", open_network_settings_row);
}

}  // namespace vhb::shell
