#pragma once
// The network check: whether the network of the default route is a public
// one and whether a firewall blocks this program. With PowerShell the probe
// is one script; on Linux the check asks ip, then the firewall that runs
// (firewalld, ufw or a plain nftables ruleset), each through its own program.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_runner.hpp"

namespace vhb::updater {

inline constexpr std::chrono::seconds kNetworkProbeLimit{8};

struct NetworkHint {
  bool public_network = false;
  bool firewall_blocked = false;

  // {"public_network":…,"firewall_blocked":…}
  std::string serialize() const;
};

// The probe script with `executable` inside a single-quoted string.
std::string network_probe_script(std::string_view executable);

// powershell.exe with the script, killed when it runs past 8 s.
platform::ProcessCommand network_probe_command(std::string_view executable);

// Blocking: runs the command; its trimmed standard output when it ended by
// itself with exit code 0.
std::optional<std::string> run_network_probe(const platform::ProcessCommand& command);

// The first non-empty line: "<category>|<flag>".
NetworkHint parse_network_probe(std::string_view text);

// A port this program takes unsolicited traffic from other devices on.
struct ListeningPort {
  enum class Protocol : std::uint8_t { tcp, udp };
  Protocol protocol = Protocol::tcp;
  std::uint16_t port = 0;
};

// The Linux check, blocking. The interface of the IPv4 default route with
// the lowest metric (ip), then the first firewall found running:
// - firewalld (firewall-cmd): the interface's zone, or the default zone when
//   none names it. public: the zone "public", or a zone whose target drops
//   or rejects what it does not admit; blocked: a port that neither the
//   zone's ports and protocols nor its services open.
// - ufw when active (ufw status verbose): blocked when a port's first
//   matching incoming rule, or else the default incoming policy, does not
//   allow it.
// - nftables with an input chain that drops by policy (nft -j list ruleset):
//   blocked when the input chains' rules do not accept a port.
// Each program runs without a shell within what is left of `limit`. No
// default route, no firewall found, an answer not readable, or `limit`
// spent: both false.
NetworkHint check_network(const std::vector<ListeningPort>& ports,
                          std::chrono::milliseconds limit = kNetworkProbeLimit);

// The readers of those programs' answers.
// `ip -j -4 route show default`: the device of the lowest metric (none given is 0).
std::optional<std::string> read_default_route_interface(std::string_view ip_json);
// `firewall-cmd --info-zone=` and `--info-service=`: each "key: value ..."
// line under the name, its values split at white space.
using FirewalldInfo = std::map<std::string, std::vector<std::string>>;
FirewalldInfo read_firewalld_info(std::string_view text);
// `ufw status verbose`: whether a port is not allowed in on `interface`;
// none when ufw is not active.
std::optional<bool> ufw_blocks(std::string_view status, const std::vector<ListeningPort>& ports,
                               std::string_view interface);
// `nft -j list ruleset`: whether a port is not accepted on `interface`; none
// when no IPv4 input chain drops by policy.
std::optional<bool> nftables_blocks(std::string_view ruleset_json, const std::vector<ListeningPort>& ports,
                                    std::string_view interface);

}  // namespace vhb::updater
