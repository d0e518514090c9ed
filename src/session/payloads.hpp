#pragma once
// The payload records of the session layer's own messages, and the empty payload.
#include <cassert>
#include <span>
#include <string>
#include <string_view>

#include "codec/api.hpp"
#include "protocol/capability.hpp"
#include "session/capabilities.hpp"
#include "session/session_error.hpp"

namespace vhb::session {

// The payload of a message without a record: CBOR null on the wire; null or
// undefined accepted, nothing else.
struct EmptyPayload {
  bool operator==(const EmptyPayload&) const = default;
};

// What the responder sends as the control stream's first envelope.
struct SessionAcceptPayload {
  NegotiatedCapabilities negotiated;
  bool operator==(const SessionAcceptPayload&) const = default;
};

constexpr auto codec_record(codec::tag<SessionAcceptPayload>) {
  return codec::record<SessionAcceptPayload>("SessionAcceptPayload",
                                             codec::field("negotiated", &SessionAcceptPayload::negotiated));
}

// Why a session ends, sent once on the control stream.
struct ClosePayload {
  std::string reason;
  bool operator==(const ClosePayload&) const = default;
};

constexpr auto codec_record(codec::tag<ClosePayload>) {
  return codec::record<ClosePayload>("ClosePayload", codec::field("reason", &ClosePayload::reason));
}

// The payload of a feature stream's first handshake message: what the stream is for.
struct StreamHeader {
  protocol::Capability kind = protocol::Capability::FileTransfer;
  bool operator==(const StreamHeader&) const = default;
};

constexpr auto codec_record(codec::tag<StreamHeader>) {
  return codec::record<StreamHeader>("StreamHeader", codec::field("kind", &StreamHeader::kind));
}

// Protocol "decode: " and the reader's text (cleaned: it may quote the peer's bytes).
SessionError decode_failure(std::string_view reader_text);

// One CBOR payload item as a record of type T; what follows the item is ignored.
template <class T>
SessionResult<T> decode_payload(std::span<const std::uint8_t> payload) {
  auto decoded = codec::from_cbor<T>(payload);
  if (!decoded) return decode_failure(decoded.error().message);
  return std::move(*decoded);
}

template <class T>
std::vector<std::uint8_t> encode_payload(const T& record) {
  return codec::to_cbor(record);
}

// The CBOR head of `record` for the in-place send: `record`'s last field is
// an empty byte string, which in the payload is `size` bytes long and follows
// the head (see PayloadBuffer).
template <class T>
std::vector<std::uint8_t> encode_payload_head(const T& record, std::size_t size) {
  std::vector<std::uint8_t> out = codec::to_cbor(record);
  [[maybe_unused]] const bool extended = codec::extend_trailing_bytes(out, size);
  assert(extended);
  return out;
}

}  // namespace vhb::session

template <>
struct vhb::codec::Codec<vhb::session::EmptyPayload> {
  static void write(ValueWriter& w, const vhb::session::EmptyPayload&) { w.null(); }
  static Result<void> read(ValueReader& r, vhb::session::EmptyPayload&) {
    auto item = r.next();
    if (!item) return item.error();
    if (item->kind == ItemKind::null || item->kind == ItemKind::undefined) return {};
    return r.wrong_type(*item, Expect::unit);
  }
};
