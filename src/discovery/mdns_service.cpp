/*
 * Maps a BeaconRecord to the names, port and TXT entries of a DNS-SD registration, and maps
 * received TXT entries back to a record. Sending cannot fail here. Reading treats its input as
 * foreign: values pass through text_value, which drops anything that is not UTF-8, and then
 * through a parser of their own. Only the device id can make the whole record fail; every other
 * value falls back to a default. The functions keep no state between calls.
 */
#include "discovery/mdns_service.hpp"

#include <algorithm>

#include "codec/text.hpp"
#include "identity/device_name.hpp"

namespace vhb::discovery {

namespace {

// Folds A to Z only, whatever the locale; other bytes must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The first entry's value as UTF-8 text: nothing when the key is absent or the
// value is not UTF-8; an entry without "=" reads as an empty value.
std::optional<std::string> text_value(std::span<const TxtEntry> entries, std::string_view key) {
  // The first match decides even when its value turns out unusable: a later entry with the same
  // key is not tried.
  auto it = std::find_if(entries.begin(), entries.end(), [&](const TxtEntry& e) { return ascii_iequal(e.key, key); });
  if (it == entries.end()) return std::nullopt;
  std::string value = it->value.value_or(std::string());
  if (!codec::is_valid_utf8(value)) return std::nullopt;
  return value;
}

template <class E>
E exact_name_or(const std::optional<std::string>& text, E fallback) {
  // An absent value, one that is not UTF-8 and a name the enum lacks all end in the same fallback.
  if (!text) return fallback;
  auto v = codec::enum_from_name<E>(*text);
  return v ? *v : fallback;
}

}  // namespace

std::string mdns_instance_name(const identity::DeviceId& id) {
  std::string text = identity::encode_device_id(id);
  std::erase(text, '-');
  return text;
}

std::string mdns_host_name(const identity::DeviceId& id) {
  // Ids that share their first 12 symbols get the same host name, though their instance names
  // differ.
  std::string label = mdns_instance_name(id).substr(0, 12);
  for (char& c : label)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return "vhb-" + label + ".local.";
}

std::uint16_t mdns_service_port(const BeaconRecord& record) {
  // Presence decides, not the number: a quic_port holding 0 is returned as 0 without a look at
  // tcp_port.
  if (record.quic_port) return *record.quic_port;
  if (record.tcp_port) return *record.tcp_port;
  return 0;
}

std::unordered_map<std::string, std::string> mdns_txt_entries(const BeaconRecord& record) {
  std::unordered_map<std::string, std::string> txt;
  txt.emplace(kTxtDeviceId, identity::encode_device_id(record.device_id));
  txt.emplace(kTxtName, record.name);
  txt.emplace(kTxtDeviceType, codec::wire_name(record.device_type));
  txt.emplace(kTxtPlatform, codec::wire_name(record.platform));
  txt.emplace(kTxtVersion, std::to_string(record.protocol_version));
  if (record.quic_port) txt.emplace(kTxtQuicPort, std::to_string(*record.quic_port));
  if (record.tcp_port) txt.emplace(kTxtTcpPort, std::to_string(*record.tcp_port));
  return txt;
}

std::optional<std::uint16_t> parse_txt_u16(std::string_view text) {
  // One sign is dropped: "+80" gives 80, while "+" alone is empty and "++80" fails at the digit
  // check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value is at most 65535 before the next multiplication and
    // cannot overflow 32 bits. "65536" is refused at its last digit: 6553 * 10 + 6.
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<BeaconRecord> beacon_from_txt(std::span<const TxtEntry> entries) {
  const auto id_text = text_value(entries, kTxtDeviceId);
  if (!id_text) return std::nullopt;
  auto id = identity::parse_device_id(*id_text);
  if (!id) return std::nullopt;
  BeaconRecord r;
  r.device_id = *id;
  r.device_type = exact_name_or(text_value(entries, kTxtDeviceType), identity::DeviceType::Unknown);
  r.platform = exact_name_or(text_value(entries, kTxtPlatform), identity::Platform::Other);
  // A missing name is sanitized as an empty one, so both get the same default name.
  r.name = identity::sanitize_device_name(text_value(entries, kTxtName).value_or(std::string()));
  auto number = [&](std::string_view key) -> std::optional<std::uint16_t> {
    auto t = text_value(entries, key);
    return t ? parse_txt_u16(*t) : std::nullopt;
  };
  r.quic_port = number(kTxtQuicPort);
  r.tcp_port = number(kTxtTcpPort);
  r.protocol_version = number(kTxtVersion).value_or(kBeaconProtocolVersion);
  return r;
}

}  // namespace vhb::discovery
