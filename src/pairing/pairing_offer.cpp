/*
 * Carries an offer from record to link and back. Encoding goes through CBOR and base64url to the
 * prefixed text; decoding undoes these steps in reverse, then checks the fields and cleans the
 * host name. Both directions hold the secret in a temporary CBOR buffer that a scope guard wipes.
 * Expiry is a separate question, answered by is_expired against the wall clock.
 */
#include "pairing/pairing_offer.hpp"

#include "codec/api.hpp"
#include "codec/base64.hpp"
#include "crypto/secret.hpp"
#include "identity/device_name.hpp"
#include "codec/text.hpp"
#include "protocol/protocol_error.hpp"
#include "rt/clock.hpp"

namespace vhb::pairing {

namespace {

// Overwrites the decoded bytes, over the whole buffer, however decoding went.
struct WipeOnExit {
  // A reference, so the guard must be declared after its buffer: locals are destroyed in reverse
  // order, and the wipe needs the memory still allocated.
  std::vector<std::uint8_t>& bytes;
  ~WipeOnExit() {
    // Capacity rather than size, because bytes may remain past the current end. An empty vector
    // may have no buffer at all, hence the test.
    if (bytes.capacity() != 0) crypto::secure_zero(bytes.data(), bytes.capacity());
  }
};

// Requiring version 1 also keeps a code entry, version 2, from arriving as a link.
bool fields_in_rule(const PairingOfferPayload& offer) {
  return offer.v == kOfferVersion && offer.id.size() == kPairingIdSize && offer.secret.size() == kPairingSecretSize &&
         offer.hints.size() <= kMaxHints;
}

}  // namespace

bool PairingOfferPayload::is_expired() const { return rt::unix_time_s() >= expires_at; }

codec::Result<void> ByteStringCodec::read(codec::ValueReader& r, std::vector<std::uint8_t>& out) {
  auto item = r.next();
  if (!item) return item.error();
  if (item->kind != codec::ItemKind::bytes) return r.wrong_type(*item, codec::Expect::bytes);
  out.assign(item->str.begin(), item->str.end());
  return {};
}

codec::Result<void> HostKeyCodec::read(codec::ValueReader& r, identity::PublicKey& out) {
  auto item = r.next();
  if (!item) return item.error();
  if (item->kind != codec::ItemKind::bytes) return r.wrong_type(*item, codec::Expect::bytes);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(item->str.data()), item->str.size());
  auto key = identity::public_key_from_slice(bytes);
  if (!key) return codec::Error::text(key.error().display());
  // Assigned only after every check, so a failed read leaves out unchanged.
  out = *key;
  return {};
}

std::string encode_pairing_offer(const PairingOfferPayload& offer) {
  std::vector<std::uint8_t> cbor = codec::to_cbor(offer);
  WipeOnExit wipe{cbor};
  std::string link(kPairingLinkPrefix);
  link += codec::base64url_encode_nopad(cbor);
  return link;
}

PairingResult<PairingOfferPayload> decode_pairing_offer(std::string_view text) {
  const std::string_view link = codec::trim_white_space(text);
  if (!link.starts_with(kPairingLinkPrefix)) return PairingError::invalid_code("not a vhb pairing link");
  const std::string_view payload = link.substr(kPairingLinkPrefix.size());
  // Tested before decoding to bound the work: 4096 base64 characters give at most 3072 bytes.
  if (payload.size() > kMaxLinkPayload) return PairingError::invalid_code("too long");

  auto decoded = codec::base64url_decode_nopad(payload);
  if (!decoded) return PairingError::invalid_code(decoded.error().display());
  // Moved rather than copied, so the guard wipes the decoder's own buffer and no second one stays
  // behind.
  std::vector<std::uint8_t> bytes = std::move(*decoded);
  WipeOnExit wipe{bytes};

  auto record = codec::from_cbor<PairingOfferPayload>(bytes);
  if (!record) return PairingError::invalid_code(protocol::ProtocolError::decode(record.error().message).display());
  PairingOfferPayload offer = std::move(*record);
  // A refused record goes out of scope here, wiping its secret.
  if (!fields_in_rule(offer)) return PairingError::invalid_code("malformed fields");
  offer.host_name = identity::sanitize_device_name(offer.host_name);
  return offer;
}

}  // namespace vhb::pairing
