#include "discovery/beacon_record.hpp"

#include <algorithm>

#include "codec/api.hpp"
#include "identity/device_name.hpp"

namespace vhb::discovery {

void AnnouncedNameCodec::write(codec::ValueWriter& w, const std::string& name) { w.text(name); }

codec::Result<void> AnnouncedNameCodec::read(codec::ValueReader& r, std::string& out) {
  std::string raw;
  if (auto res = codec::Codec<std::string>::read(r, raw); !res) return res;
  // Refused before cleaning, so that a long name costs no cleaning work.
  if (raw.size() > kMaxAnnouncedNameBytes) return codec::invalid_length(raw.size(), "a name of at most 256 bytes");
  out = identity::sanitize_device_name(raw);
  return {};
}

std::vector<std::uint8_t> encode_beacon(const BeaconRecord& record) {
  std::vector<std::uint8_t> out(kBeaconMagic.begin(), kBeaconMagic.end());
  codec::CborWriter w(out);
  codec::Codec<BeaconRecord>::write(w, record);
  return out;
}

std::optional<BeaconRecord> decode_beacon(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kMinBeaconSize || datagram.size() > kMaxBeaconSize) return std::nullopt;
  if (!std::equal(kBeaconMagic.begin(), kBeaconMagic.end(), datagram.begin())) return std::nullopt;
  // The record reader takes the map in any order and skips unknown keys up to
  // the nesting limit; what follows the map is not looked at.
  auto record = codec::from_cbor<BeaconRecord>(datagram.subspan(kBeaconMagic.size()));
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace vhb::discovery
