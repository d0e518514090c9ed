#pragma once
// What a device announces about itself on the local network, and the beacon
// datagram that carries it: the magic "VHBB" followed by one CBOR map.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "identity/device_id.hpp"
#include "identity/device_type.hpp"

namespace vhb::discovery {

// The first four bytes of every beacon datagram.
inline constexpr std::array<std::uint8_t, 4> kBeaconMagic = {'V', 'H', 'B', 'B'};
// Datagram sizes a receiver accepts, the magic included.
inline constexpr std::size_t kMinBeaconSize = 4;
inline constexpr std::size_t kMaxBeaconSize = 1024;
// Longest announced name accepted before it is cleaned.
inline constexpr std::size_t kMaxAnnouncedNameBytes = 256;
// The announcement version this node writes.
inline constexpr std::uint16_t kBeaconProtocolVersion = 1;

struct BeaconRecord {
  identity::DeviceId device_id;
  std::string name;
  identity::DeviceType device_type = identity::DeviceType::Unknown;
  identity::Platform platform = identity::Platform::Other;
  std::optional<std::uint16_t> quic_port;
  std::optional<std::uint16_t> tcp_port;
  std::uint16_t protocol_version = kBeaconProtocolVersion;

  bool operator==(const BeaconRecord&) const = default;
};

// An announced name: written as is; read as a text of at most 256 bytes, then
// cleaned by the device-name rule.
struct AnnouncedNameCodec {
  static void write(codec::ValueWriter& w, const std::string& name);
  static codec::Result<void> read(codec::ValueReader& r, std::string& out);
};

constexpr auto codec_record(codec::tag<BeaconRecord>) {
  return codec::record<BeaconRecord>(
      "BeaconRecord", codec::field("device_id", &BeaconRecord::device_id),
      codec::field<AnnouncedNameCodec>("name", &BeaconRecord::name),
      codec::field("device_type", &BeaconRecord::device_type), codec::field("platform", &BeaconRecord::platform),
      codec::field("quic_port", &BeaconRecord::quic_port), codec::field("tcp_port", &BeaconRecord::tcp_port),
      codec::field("protocol_version", &BeaconRecord::protocol_version));
}

// The magic, then the record as a definite map of its seven keys (absent
// ports as null). Cannot fail.
std::vector<std::uint8_t> encode_beacon(const BeaconRecord& record);

// The record of a datagram of 4 to 1024 bytes that starts with the magic and
// holds a valid map; nothing otherwise (the reason is not reported).
std::optional<BeaconRecord> decode_beacon(std::span<const std::uint8_t> datagram);

}  // namespace vhb::discovery
