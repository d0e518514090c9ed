#pragma once
// X25519 key pairs (RFC 7748) as the Noise DH function 25519 makes them: 32
// random bytes as the private key and the public key computed from them.
#include "crypto/secret.hpp"
#include "identity/identity_error.hpp"
#include "identity/public_key.hpp"

namespace vhb::identity {

inline constexpr std::size_t kSecretKeySize = 32;
using SecretKey = crypto::SecretArray<kSecretKeySize>;

struct X25519KeyPair {
  SecretKey secret;
  PublicKey public_key{};
};

// A failure of the generator is IdentityError::crypto with its message.
boost::system::result<X25519KeyPair, IdentityError> generate_x25519_key_pair();

// The public key of a private key.
boost::system::result<PublicKey, IdentityError> x25519_public_key(const SecretKey& secret);

}  // namespace vhb::identity
