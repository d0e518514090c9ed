#pragma once
// The envelope that carries one typed message on a session stream, and the
// generic payload decoder.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/api.hpp"
#include "protocol/error_payload.hpp"
#include "protocol/message_type.hpp"
#include "protocol/protocol_error.hpp"

namespace vhb::protocol {

using SessionId = std::array<std::uint8_t, 16>;

// The payload of a message without content: CBOR null.
inline constexpr std::uint8_t kEmptyPayload = 0xF6;

struct Envelope {
  std::uint16_t v = 1;   // envelope version
  std::uint64_t id = 0;  // the sending stream's message id
  SessionId sid{};
  MessageType ty = MessageType::Ping;
  std::uint64_t ts = 0;         // milliseconds since 1970 at sending
  std::vector<std::uint8_t> p;  // the payload record, already CBOR

  // Passes an envelope of the `expected` type through; a peer's Error becomes
  // ProtocolError Peer, any other type Expected.
  ProtocolResult<Envelope> expect(MessageType expected) const&;
  ProtocolResult<Envelope> expect(MessageType expected) &&;
};

// The codec of a message type: its code as an unsigned integer; a number
// outside the table is refused with check_message_code's text.
struct MessageTypeCodec {
  static void write(codec::ValueWriter& w, const MessageType& t) { w.uint(code_of(t)); }
  static codec::Result<void> read(codec::ValueReader& r, MessageType& out);
};

// An envelope read without copying its payload: `p` views the bytes it was
// decoded from (see codec::BorrowedBytes).
struct EnvelopeView {
  std::uint16_t v = 1;
  std::uint64_t id = 0;
  SessionId sid{};
  MessageType ty = MessageType::Ping;
  std::uint64_t ts = 0;
  codec::BorrowedBytes p;
};

// The one description of both forms.
template <class E>
constexpr auto envelope_record() {
  return codec::record<E>("Envelope", codec::field("v", &E::v), codec::field("id", &E::id),
                          codec::field("sid", &E::sid), codec::field<MessageTypeCodec>("ty", &E::ty),
                          codec::field("ts", &E::ts), codec::field("p", &E::p));
}
constexpr auto codec_record(codec::tag<Envelope>) { return envelope_record<Envelope>(); }
constexpr auto codec_record(codec::tag<EnvelopeView>) { return envelope_record<EnvelopeView>(); }

// The envelope's CBOR bytes: a map of v, id, sid, ty, ts and p in that order.
std::vector<std::uint8_t> encode_envelope(const Envelope& e);
ProtocolResult<Envelope> decode_envelope(std::span<const std::uint8_t> bytes);
// The same, its payload a view into `bytes`.
ProtocolResult<EnvelopeView> decode_envelope_view(std::span<const std::uint8_t> bytes);
// The bytes of `e`'s envelope in front of its payload, with the payload
// `payload_size` bytes long instead of `e.p` (which must be empty): the head
// and the payload's bytes together are encode_envelope's bytes.
std::vector<std::uint8_t> encode_envelope_head(const Envelope& e, std::size_t payload_size);

// Decodes one CBOR payload record; a failure is ProtocolError Decode with the reader's text.
template <class T>
ProtocolResult<T> decode_cbor(std::span<const std::uint8_t> bytes) {
  auto r = codec::from_cbor<T>(bytes);
  if (!r) return ProtocolError::decode(r.error().message);
  return std::move(*r);
}

// Encodes one payload record.
template <class T>
std::vector<std::uint8_t> encode_cbor(const T& v) {
  return codec::to_cbor(v);
}

// A peer's Error payload, or code internal with "unreadable error" when it does not decode.
ErrorPayload read_error_payload(std::span<const std::uint8_t> p);

// The millisecond wall clock that stamps envelopes (0 before 1970).
std::uint64_t unix_time_ms();

}  // namespace vhb::protocol
