#include "sync/blob_messages.hpp"

#include "codec/api.hpp"
#include "protocol/protocol_error.hpp"
#include "session/payloads.hpp"

namespace vhb::sync {

std::vector<std::uint8_t> encode_blob_data(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size() + 16);
  codec::CborWriter w(out);
  w.begin_map(1);
  w.key("data");
  w.bytes(data);
  w.end_map();
  return out;
}

session::SessionResult<BlobStart> read_blob_start(const protocol::Envelope& envelope) {
  auto checked = envelope.expect(protocol::MessageType::BlobStart);
  if (!checked) return session::SessionError::protocol(checked.error().display());
  return session::decode_payload<BlobStart>(envelope.p);
}

}  // namespace vhb::sync
