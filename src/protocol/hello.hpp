#pragma once
// The hello: how a device introduces itself in a handshake (its protocol
// versions, its public description, the features it offers and the
// generation of stream keys it uses), and two field writers that several
// records share.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "codec/cbor_writer.hpp"
#include "identity/device_info.hpp"
#include "protocol/capability.hpp"
#include "protocol/protocol_error.hpp"

namespace vhb::protocol {

struct VersionRange {
  std::uint16_t min = 0;
  std::uint16_t max = 0;
  auto operator<=>(const VersionRange&) const = default;
};

constexpr auto codec_record(codec::tag<VersionRange>) {
  return codec::record<VersionRange>("VersionRange", codec::field("min", &VersionRange::min),
                                     codec::field("max", &VersionRange::max));
}

using CapabilityMap = std::map<Capability, VersionRange>;

// The capabilities of a hello: names a device does not know are skipped, so
// that newer peers may offer more; a name given twice keeps the later range.
struct LenientCapabilityMapCodec {
  static void write(codec::ValueWriter& w, const CapabilityMap& m) { codec::Codec<CapabilityMap>::write(w, m); }
  static codec::Result<void> read(codec::ValueReader& r, CapabilityMap& out);
};

inline constexpr std::uint16_t kProtocolVersion = 1;
inline constexpr std::uint16_t kMinProtocolVersion = 1;
inline constexpr std::uint8_t kStreamKeys = 2;

struct HelloPayload {
  std::uint16_t protocol_version = 0;
  std::uint16_t min_protocol_version = 0;
  identity::DeviceInfo device;
  CapabilityMap capabilities;
  std::uint8_t stream_keys = 0;  // 0 when a received hello lacks it

  bool operator==(const HelloPayload&) const = default;
};

constexpr auto codec_record(codec::tag<HelloPayload>) {
  return codec::record<HelloPayload>(
      "HelloPayload", codec::field("protocol_version", &HelloPayload::protocol_version),
      codec::field("min_protocol_version", &HelloPayload::min_protocol_version),
      codec::field("device", &HelloPayload::device),
      codec::field<LenientCapabilityMapCodec>("capabilities", &HelloPayload::capabilities),
      codec::field("stream_keys", &HelloPayload::stream_keys, {.default_if_missing = true}));
}

ProtocolResult<std::vector<std::uint8_t>> encode_hello(const HelloPayload& hello);

// Reads a received hello (tags before it skipped, bytes after it ignored) and
// cleans the device name it announces.
ProtocolResult<HelloPayload> decode_hello(std::span<const std::uint8_t> bytes);

// This device's hello: protocol 1..1, stream keys 2.
HelloPayload build_local_hello(const identity::DeviceInfo& device, const CapabilityMap& capabilities);

// Appends one map entry: `key`, then the id's text form.
void encode_device_id_field(codec::CborWriter& out, std::string_view key, const identity::DeviceId& id);
// Appends one map entry: "path", then an array of the components as text strings.
void encode_path_field(codec::CborWriter& out, std::span<const std::string> components);

}  // namespace vhb::protocol
