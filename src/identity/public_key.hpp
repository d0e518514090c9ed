#pragma once
// A device's X25519 public key, the identity that everything else derives from.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "codec/codec.hpp"
#include "identity/device_id.hpp"
#include "identity/identity_error.hpp"

namespace vhb::identity {

inline constexpr std::size_t kPublicKeySize = 32;
using PublicKey = std::array<std::uint8_t, kPublicKeySize>;

// Any other length than 32 is IdentityError::corrupt "public key must be 32 bytes".
boost::system::result<PublicKey, IdentityError> public_key_from_slice(std::span<const std::uint8_t> bytes);

// The first 16 bytes of BLAKE3 derive_key with the device-id context over the key.
DeviceId device_id_from_public_key(const PublicKey& key);

// Four groups of four upper-case hex digits joined by ":", from the first 8
// bytes of BLAKE3 derive_key with the fingerprint context: 3F2A:09BC:...
std::string key_fingerprint(const PublicKey& key);

// The field form of a public key: a 32-byte byte string in CBOR (an array of
// small integers is read too), base64url without padding (43 characters) in JSON.
struct PublicKeyCodec {
  static void write(codec::ValueWriter& w, const PublicKey& key);
  static codec::Result<void> read(codec::ValueReader& r, PublicKey& out);
};

}  // namespace vhb::identity
