/*
 * Draws a random private key and has OpenSSL derive the public key from it; an OpenSSL failure
 * ends in an error with its message, never in a half-filled pair.
 */
#include "identity/x25519.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "crypto/random.hpp"

namespace vhb::identity {

namespace {

std::string openssl_message(std::string_view what) {
  std::string text(what);
  // Takes the oldest queued error; the clear below drops the rest, which would otherwise turn up
  // in a later message.
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return text;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }  // clears the private key it holds
};

}  // namespace

boost::system::result<PublicKey, IdentityError> x25519_public_key(const SecretKey& secret) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
  if (!key) return IdentityError::crypto(openssl_message("X25519 private key refused"));
  PublicKey pub{};
  // Goes in as the room in the buffer and comes back as the bytes written.
  std::size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size())
    return IdentityError::crypto(openssl_message("X25519 public key not computed"));
  return pub;
}

boost::system::result<X25519KeyPair, IdentityError> generate_x25519_key_pair() {
  X25519KeyPair pair;
  // Raw random bytes will do: X25519 clamps the scalar itself when it computes.
  crypto::random_bytes(pair.secret.span());
  auto pub = x25519_public_key(pair.secret);
  if (!pub) return pub.error();
  pair.public_key = *pub;
  return pair;
}

}  // namespace vhb::identity
