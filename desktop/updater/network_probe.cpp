/*
 * Builds the PowerShell check as a command, runs it, and turns the first line it prints into a
 * NetworkHint. The script is joined by network_probe_script, wrapped by network_probe_command and
 * executed by run_network_probe, whose text goes to parse_network_probe. No state is kept between
 * the steps, and an empty or unreadable text gives false for both fields.
 */
#include "updater/network_probe.hpp"

#include <nlohmann/json.hpp>

#include "codec/text.hpp"
#include "platform/powershell_quote.hpp"

namespace vhb::updater {

namespace {

std::string_view trim(std::string_view s) { return codec::trim_white_space(s); }

}  // namespace

std::string NetworkHint::serialize() const {
  nlohmann::ordered_json out;
  // An ordered_json keeps the order of these assignments; a plain json would sort the keys and put
  // firewall_blocked first.
  out["public_network"] = public_network;
  out["firewall_blocked"] = firewall_blocked;
  return out.dump();
}

std::string network_probe_script(std::string_view executable) {
  // Both early exits print nothing and end with code 0, so the run counts as succeeded with an
  // empty text, which parses to false for both fields.
  const std::string statements[] = {
      "$ErrorActionPreference='SilentlyContinue'",
      "$r = Get-NetRoute -DestinationPrefix '0.0.0.0/0' | Sort-Object RouteMetric | Select-Object -First 1",
      "if (-not $r) { exit 0 }",
      "$p = Get-NetConnectionProfile -InterfaceIndex $r.ifIndex | Select-Object -First 1",
      "if (-not $p) { exit 0 }",
      "$cat = $p.NetworkCategory.ToString()",
      "$blocked = @(Get-NetFirewallApplicationFilter -Program '" + platform::quote_for_powershell(executable) +
          "' | Get-NetFirewallRule | Where-Object { $_.Direction -eq 'Inbound' -and $_.Enabled -eq 'True' -and "
          "$_.Action -eq 'Block' -and ($_.Profile.ToString() -match 'Any' -or $_.Profile.ToString() -match $cat) "
          "}).Count -gt 0",
      "Write-Output \"$cat|$blocked\"",
  };
  std::string script;
  for (const auto& statement : statements) {
    if (!script.empty()) script += "; ";
    script += statement;
  }
  return script;
}

platform::ProcessCommand network_probe_command(std::string_view executable) {
  return platform::ProcessCommand{
      .program = "powershell.exe",
      .arguments = {"-NoProfile", "-NonInteractive", "-Command", network_probe_script(executable)},
      .time_limit = kNetworkProbeLimit,
  };
}

std::optional<std::string> run_network_probe(const platform::ProcessCommand& command) {
  auto ran = platform::run_process(command);
  if (!ran || !ran->succeeded()) return std::nullopt;
  return std::string(trim(codec::utf8_lossy(ran->out)));
}

NetworkHint parse_network_probe(std::string_view text) {
  std::string_view line;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view candidate = trim(text.substr(0, end));
    if (!candidate.empty()) {
      line = candidate;
      break;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  // "Public|True" gives true for both fields. Without a bar, find returns npos, so the whole line
  // is the category and the flag stays empty, hence false.
  auto bar = line.find('|');
  std::string_view category = trim(line.substr(0, bar));
  std::string_view flag = bar == std::string_view::npos ? std::string_view() : trim(line.substr(bar + 1));
  return NetworkHint{
      .public_network = category == "0" || codec::ascii_equal_ignoring_case(category, "public"),
      .firewall_blocked = codec::ascii_equal_ignoring_case(flag, "true"),
  };
}

}  // namespace vhb::updater
