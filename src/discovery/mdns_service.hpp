#pragma once
// What this node registers as its DNS-SD service over multicast DNS, and how a
// resolved instance's TXT entries are read back into a BeaconRecord.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "discovery/beacon_record.hpp"

namespace vhb::discovery {

inline constexpr std::string_view kMdnsServiceType = "_vhb._udp.local.";
inline constexpr std::uint16_t kMdnsPort = 5353;

// TXT keys.
inline constexpr std::string_view kTxtDeviceId = "id";
inline constexpr std::string_view kTxtName = "n";
inline constexpr std::string_view kTxtDeviceType = "t";
inline constexpr std::string_view kTxtPlatform = "p";
inline constexpr std::string_view kTxtVersion = "v";
inline constexpr std::string_view kTxtQuicPort = "q";
inline constexpr std::string_view kTxtTcpPort = "c";

// One TXT entry as received: a key with no "=" has no value; the value is
// raw bytes (held in a string).
struct TxtEntry {
  std::string key;
  std::optional<std::string> value;
  bool operator==(const TxtEntry&) const = default;
};

// The id's text form without its dashes: 26 capital letters and digits.
std::string mdns_instance_name(const identity::DeviceId& id);
// "vhb-" and the first 12 symbols of the instance name in lower case, then ".local.".
std::string mdns_host_name(const identity::DeviceId& id);
// The QUIC port, else the TCP port, else 0.
std::uint16_t mdns_service_port(const BeaconRecord& record);
// id, n, t, p, v always; q and c only for the ports the record has.
std::unordered_map<std::string, std::string> mdns_txt_entries(const BeaconRecord& record);

// The record announced by a resolved instance's TXT entries (keys compared
// without ASCII case, the first of a repeated key counting); nothing when "id"
// is missing or not a device id. Missing or invalid other values take their
// defaults: type unknown, platform other, name "Unnamed device", no ports,
// version 1.
std::optional<BeaconRecord> beacon_from_txt(std::span<const TxtEntry> entries);

// A decimal u16 with an optional leading "+", as "q", "c" and "v" carry it.
std::optional<std::uint16_t> parse_txt_u16(std::string_view text);

}  // namespace vhb::discovery
