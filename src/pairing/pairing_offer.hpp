#pragma once
// A pairing offer: the single-use invitation one device shows as a link and
// a QR code and another device scans or pastes. The same record is the
// pending entry of a six-digit code, which is never turned into a link.
//
// Link: "vhb://pair?d=" and the URL-safe base64 (no padding) of the record's
// CBOR, a map of seven entries (eight with host_id) in declared order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "identity/device_id.hpp"
#include "identity/public_key.hpp"
#include "pairing/endpoint_hints.hpp"
#include "pairing/offer_secret.hpp"
#include "pairing/pairing_error.hpp"
#include "transport/peer_endpoint.hpp"

namespace vhb::pairing {

inline constexpr std::string_view kPairingLinkPrefix = "vhb://pair?d=";
// The longest payload (after the prefix) that a link may carry.
inline constexpr std::size_t kMaxLinkPayload = 4096;

inline constexpr std::size_t kPairingIdSize = 16;
inline constexpr std::size_t kPairingSecretSize = 32;

// The format version of an offer, and the mark of a code entry.
inline constexpr std::uint16_t kOfferVersion = 1;
inline constexpr std::uint16_t kCodeEntryVersion = 2;

struct PairingOfferPayload {
  std::uint16_t v = 0;
  std::vector<std::uint8_t> id;    // 16 bytes: the pairing id
  identity::PublicKey host_key{};  // the offering device's X25519 key
  OfferSecret secret;              // 32 bytes
  std::vector<transport::PeerEndpoint> hints;
  std::uint64_t expires_at = 0;  // Unix seconds
  std::string host_name;
  std::optional<identity::DeviceId> host_id;  // code entries only

  // True from the Unix second expires_at on (the current clock's wall time).
  bool is_expired() const;
  bool is_code_entry() const { return v == kCodeEntryVersion; }

  bool operator==(const PairingOfferPayload&) const = default;
};

// A byte string and nothing else.
struct ByteStringCodec {
  static void write(codec::ValueWriter& w, const std::vector<std::uint8_t>& bytes) { w.bytes(bytes); }
  static codec::Result<void> read(codec::ValueReader& r, std::vector<std::uint8_t>& out);
};

// A byte string turned into a key by public_key_from_slice: any length but 32
// is refused with the identity error's text.
struct HostKeyCodec {
  static void write(codec::ValueWriter& w, const identity::PublicKey& key) { w.bytes(key); }
  static codec::Result<void> read(codec::ValueReader& r, identity::PublicKey& out);
};

constexpr auto codec_record(codec::tag<PairingOfferPayload>) {
  using P = PairingOfferPayload;
  return codec::record<P>("PairingOfferPayload", codec::field("v", &P::v), codec::field<ByteStringCodec>("id", &P::id),
                          codec::field<HostKeyCodec>("host_key", &P::host_key), codec::field("secret", &P::secret),
                          codec::field<PeerEndpointListCodec>("hints", &P::hints),
                          codec::field("expires_at", &P::expires_at), codec::field("host_name", &P::host_name),
                          codec::field("host_id", &P::host_id, {.omit_if_none = true}));
}

// The pairing link of the record, written as it is (no checks). Never fails.
std::string encode_pairing_offer(const PairingOfferPayload& offer);

// The record a pairing link carries: white space around the link is ignored;
// every refusal is InvalidCode ("not a vhb pairing link", "too long", the
// base64 decoder's text, "decode: " and the CBOR reader's text, "malformed
// fields"). A decoded record has v 1, a 16-byte id, a 32-byte secret, at most
// eight hints and a cleaned host name. The clock is not looked at.
PairingResult<PairingOfferPayload> decode_pairing_offer(std::string_view text);

}  // namespace vhb::pairing
