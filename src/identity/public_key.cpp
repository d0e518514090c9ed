/*
 * Checks and converts public keys, and derives from them the id and the fingerprint shown to
 * people. Both derivations hash the whole key but under different contexts, so neither text
 * reveals itself as a prefix of the other.
 */
#include "identity/public_key.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "codec/base64.hpp"
#include "crypto/blake3.hpp"
#include "wire/constants.hpp"

namespace vhb::identity {

boost::system::result<PublicKey, IdentityError> public_key_from_slice(std::span<const std::uint8_t> bytes) {
  // This check also guards the copy below, which would otherwise run past the 32-byte array.
  if (bytes.size() != kPublicKeySize) return IdentityError::corrupt("public key must be 32 bytes");
  PublicKey key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

DeviceId device_id_from_public_key(const PublicKey& key) {
  const auto digest = crypto::blake3_derive_key(wire::kDeviceIdContext, key);
  DeviceId id;
  std::copy_n(digest.begin(), kDeviceIdSize, id.bytes.begin());
  return id;
}

std::string key_fingerprint(const PublicKey& key) {
  const auto h = crypto::blake3_derive_key(wire::kFingerprintContext, key);
  return fmt::format("{:02X}{:02X}:{:02X}{:02X}:{:02X}{:02X}:{:02X}{:02X}", h[0], h[1], h[2], h[3], h[4], h[5], h[6],
                     h[7]);
}

void PublicKeyCodec::write(codec::ValueWriter& w, const PublicKey& key) {
  if (w.format() == codec::Format::cbor) {
    w.bytes(key);
  } else {
    w.text(codec::base64url_encode_nopad(key));
  }
}

// Both formats first collect bytes of any length and then meet in `public_key_from_slice`, which
// alone enforces the 32. `out` keeps its old value on every failure.
codec::Result<void> PublicKeyCodec::read(codec::ValueReader& r, PublicKey& out) {
  std::vector<std::uint8_t> bytes;
  if (r.format() == codec::Format::cbor) {
    if (auto res = codec::Codec<std::vector<std::uint8_t>>::read(r, bytes); !res) return res;
  } else {
    auto item = r.next();
    if (!item) return item.error();
    if (item->kind != codec::ItemKind::text) return r.wrong_type(*item, codec::Expect::string);
    // Decoding does not settle the length: valid text for 31 bytes gets through here and fails
    // below.
    auto decoded = codec::base64url_decode_nopad(item->str);
    if (!decoded) return decoded.error();
    bytes = std::move(*decoded);
  }
  auto key = public_key_from_slice(bytes);
  if (!key) return codec::Error::text(key.error().display());
  out = *key;
  return {};
}

}  // namespace vhb::identity
