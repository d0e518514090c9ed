/*
 * Turns hellos into CBOR and back, and fills in the local one from a device description and its
 * capabilities. Decoding runs the record codec, which hands the capabilities entry to the lenient
 * map reader, and then cleans the device name before the caller sees the payload. The two field
 * writers append single entries to a map that the caller has opened.
 */
#include "protocol/hello.hpp"

#include "codec/api.hpp"
#include "identity/device_name.hpp"

namespace vhb::protocol {

codec::Result<void> LenientCapabilityMapCodec::read(codec::ValueReader& r, CapabilityMap& out) {
  auto head = r.next();
  if (!head) return head.error();
  if (head->kind != codec::ItemKind::map) return r.wrong_type(*head, codec::Expect::map);
  // Straight into the map: each name is one capability, so a later entry of
  // a name replaces the earlier one, and the map is the caller's only once
  // the whole of it has been read.
  CapabilityMap read;
  for (;;) {
    auto more = r.has_next();
    if (!more) return more.error();
    if (!*more) break;
    auto key = r.next();
    if (!key) return key.error();
    if (key->kind != codec::ItemKind::text) return r.wrong_type(*key, codec::Expect::string);
    const auto capability = capability_from_name(key->str);
    VersionRange range;
    // The range is read even for an unknown name, since otherwise the reader would take that range
    // for the next key.
    if (auto res = codec::Codec<VersionRange>::read(r, range); !res) return res;
    if (capability) read.insert_or_assign(*capability, range);
  }
  out = std::move(read);
  return {};
}

ProtocolResult<std::vector<std::uint8_t>> encode_hello(const HelloPayload& hello) { return codec::to_cbor(hello); }

ProtocolResult<HelloPayload> decode_hello(std::span<const std::uint8_t> bytes) {
  auto hello = codec::from_cbor<HelloPayload>(bytes);
  // Only the codec's message is kept; it becomes the text after "decode: ".
  if (!hello) return ProtocolError::decode(hello.error().message);
  hello->device.device_name = identity::sanitize_device_name(hello->device.device_name);
  // The move hands the payload over to a different result type without copying its strings and
  // map.
  return std::move(*hello);
}

HelloPayload build_local_hello(const identity::DeviceInfo& device, const CapabilityMap& capabilities) {
  HelloPayload h;
  h.protocol_version = kProtocolVersion;
  h.min_protocol_version = kMinProtocolVersion;
  h.device = device;
  h.capabilities = capabilities;
  h.stream_keys = kStreamKeys;
  return h;
}

void encode_device_id_field(codec::CborWriter& out, std::string_view key, const identity::DeviceId& id) {
  out.text(key);
  out.text(identity::encode_device_id(id));
}

// An empty list of components still writes the key, followed by an empty array.
void encode_path_field(codec::CborWriter& out, std::span<const std::string> components) {
  out.text("path");
  out.begin_array(components.size());
  for (const auto& c : components) out.text(c);
}

}  // namespace vhb::protocol
