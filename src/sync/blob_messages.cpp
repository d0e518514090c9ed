/*
 * Builds the payload for a piece of a file and reads the message that announces one.
 */
#include "sync/blob_messages.hpp"

#include "codec/api.hpp"
#include "codec/cbor_writer.hpp"
#include "protocol/protocol_error.hpp"
#include "session/payloads.hpp"

namespace vhb::sync {

std::vector<std::uint8_t> encode_blob_data(std::span<const std::uint8_t> data) {
  // The key must equal the field name in BlobData's record, or receivers could not decode it.
  return codec::encode_bytes_map("data", data);
}

session::SessionResult<BlobStart> read_blob_start(const protocol::Envelope& envelope) {
  auto checked = envelope.expect(protocol::MessageType::BlobStart);
  if (!checked) return session::SessionError::protocol(checked.error().display());
  return session::decode_payload<BlobStart>(envelope.p);
}

}  // namespace vhb::sync
