/*
 * Converts envelopes to and from CBOR and checks that a received one has the type the caller waits
 * for. Encoding and decoding both go through the record description in the header, so the two
 * directions share one field list.
 */
#include "protocol/envelope.hpp"

#include <cassert>

#include "codec/cbor_writer.hpp"
#include "rt/clock.hpp"

namespace vhb::protocol {

// `out` is assigned only after the code has passed check_message_code, so a refusal leaves it
// unchanged.
codec::Result<void> MessageTypeCodec::read(codec::ValueReader& r, MessageType& out) {
  std::uint16_t code = 0;
  if (auto res = codec::Codec<std::uint16_t>::read(r, code); !res) return res;
  auto t = check_message_code(code);
  if (!t) return codec::Error::text(t.error());
  out = *t;
  return {};
}

std::vector<std::uint8_t> encode_envelope(const Envelope& e) {
  std::vector<std::uint8_t> out;
  out.reserve(40 + e.p.size());
  codec::CborWriter w(out);
  codec::Codec<Envelope>::write(w, e);
  return out;
}

std::vector<std::uint8_t> encode_envelope_head(const Envelope& e, std::size_t payload_size) {
  // The payload is the envelope's last field, so the head is the envelope
  // with an empty payload, that payload's head made `payload_size` long.
  std::vector<std::uint8_t> out = encode_envelope(e);
  // Called outside the assert, because with NDEBUG an assert's expression is not evaluated and the
  // length would stay unpatched.
  const bool extended = codec::extend_trailing_bytes(out, payload_size);
  assert(extended && e.p.empty());
  (void)extended;
  return out;
}

ProtocolResult<Envelope> decode_envelope(std::span<const std::uint8_t> bytes) { return decode_cbor<Envelope>(bytes); }

ProtocolResult<EnvelopeView> decode_envelope_view(std::span<const std::uint8_t> bytes) {
  return decode_cbor<EnvelopeView>(bytes);
}

ErrorPayload read_error_payload(std::span<const std::uint8_t> p) {
  auto decoded = decode_cbor<ErrorPayload>(p);
  if (decoded) return std::move(*decoded);
  return ErrorPayload{ErrorCode::Internal, "unreadable error"};
}

// The expected type is tested first, so a caller expecting Error gets the envelope itself. This
// overload copies the payload; the one for rvalues moves it.
ProtocolResult<Envelope> Envelope::expect(MessageType expected) const& {
  if (ty == expected) return *this;
  if (ty == MessageType::Error) return ProtocolError::peer(read_error_payload(p));
  return ProtocolError::expected(expected, ty);
}

ProtocolResult<Envelope> Envelope::expect(MessageType expected) && {
  if (ty == expected) return std::move(*this);
  if (ty == MessageType::Error) return ProtocolError::peer(read_error_payload(p));
  return ProtocolError::expected(expected, ty);
}

std::uint64_t unix_time_ms() { return rt::unix_time_ms(); }

}  // namespace vhb::protocol
