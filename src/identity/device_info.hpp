#pragma once
// The public description of a device: what it tells its peers in the hello,
// what the trust store keeps of a paired device and what the identity file
// holds beside the secret.
//
// CBOR: a map of six entries; the id is its text form, the public key a
// 32-byte byte string. JSON: an object of the same six keys (or an array of
// six values in field order when read); the public key is base64url without
// padding.
#include <cstdint>
#include <string>

#include "codec/codec.hpp"
#include "identity/device_id.hpp"
#include "identity/device_type.hpp"
#include "identity/public_key.hpp"

namespace vhb::identity {

struct DeviceInfo {
  DeviceId device_id;  // derived from public_key
  DeviceType device_type = DeviceType::Unknown;
  Platform platform = Platform::Other;
  std::string device_name;  // UTF-8; cleaned where names come in, taken as stored when read from a file
  PublicKey public_key{};
  std::uint64_t created_at = 0;  // Unix seconds at the identity's creation

  bool operator==(const DeviceInfo&) const = default;
};

constexpr auto codec_record(codec::tag<DeviceInfo>) {
  return codec::record<DeviceInfo>(
      "DeviceInfo", codec::RecordOptions{.positional = true, .positional_json_only = true},
      codec::field("device_id", &DeviceInfo::device_id), codec::field("device_type", &DeviceInfo::device_type),
      codec::field("platform", &DeviceInfo::platform), codec::field("device_name", &DeviceInfo::device_name),
      codec::field<PublicKeyCodec>("public_key", &DeviceInfo::public_key),
      codec::field("created_at", &DeviceInfo::created_at));
}

}  // namespace vhb::identity
