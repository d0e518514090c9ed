#pragma once
// The network check: whether the network of the default route is a public
// one and whether a firewall rule blocks this program. The probe is a
// PowerShell script; Linux has no counterpart, so there the command answers
// both flags false at once, and the script and its runner serve the build
// that has PowerShell.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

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

// What the command answers here: no probe on this system.
NetworkHint network_hint();

}  // namespace vhb::updater
