#include "protocol/hello.hpp"

#include "codec/api.hpp"
#include "identity/device_name.hpp"

namespace vhb::protocol {

codec::Result<void> LenientCapabilityMapCodec::read(codec::ValueReader& r, CapabilityMap& out) {
  auto head = r.next();
  if (!head) return head.error();
  if (head->kind != codec::ItemKind::map) return r.wrong_type(*head, codec::Expect::map);
  std::map<std::string, VersionRange> by_name;
  for (;;) {
    auto more = r.has_next();
    if (!more) return more.error();
    if (!*more) break;
    auto key = r.next();
    if (!key) return key.error();
    if (key->kind != codec::ItemKind::text) return r.wrong_type(*key, codec::Expect::string);
    std::string name(key->str);
    VersionRange range;
    if (auto res = codec::Codec<VersionRange>::read(r, range); !res) return res;
    by_name.insert_or_assign(std::move(name), range);
  }
  out.clear();
  for (const auto& [name, range] : by_name) {
    if (auto c = capability_from_name(name)) out.emplace(*c, range);
  }
  return {};
}

ProtocolResult<std::vector<std::uint8_t>> encode_hello(const HelloPayload& hello) { return codec::to_cbor(hello); }

ProtocolResult<HelloPayload> decode_hello(std::span<const std::uint8_t> bytes) {
  auto hello = codec::from_cbor<HelloPayload>(bytes);
  if (!hello) return ProtocolError::decode(hello.error().message);
  hello->device.device_name = identity::sanitize_device_name(hello->device.device_name);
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

void encode_path_field(codec::CborWriter& out, std::span<const std::string> components) {
  out.text("path");
  out.begin_array(components.size());
  for (const auto& c : components) out.text(c);
}

}  // namespace vhb::protocol
