/*
 * Seals and opens ChaCha20-Poly1305 messages through OpenSSL's EVP interface. Both directions
 * share one setup step that loads key, nonce and associated data; the payload and then the tag
 * follow, in the order EVP demands. Setup and sealing failures abort the process, while opening
 * reports a bad message as an empty optional.
 */
#include "crypto/aead.hpp"

#include <openssl/evp.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace vhb::crypto {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// OpenSSL takes lengths as int; longer inputs than that are a programming error.
int length(std::size_t n) {
  // The check comes before the cast, because a larger size would turn into a wrong or negative
  // int.
  if (n > static_cast<std::size_t>(INT_MAX)) std::abort();
  return static_cast<int>(n);
}

Ctx start(bool encrypt, std::span<const std::uint8_t, aead_key_size> key,
          std::span<const std::uint8_t, aead_nonce_size> nonce, std::span<const std::uint8_t> ad) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) std::abort();
  if (EVP_CipherInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data(), encrypt ? 1 : 0) != 1)
    std::abort();
  int out = 0;
  // A null output pointer tells EVP that these bytes are associated data: authenticated, but not
  // encrypted. They must go in before any payload.
  if (!ad.empty() && EVP_CipherUpdate(ctx.get(), nullptr, &out, ad.data(), length(ad.size())) != 1) std::abort();
  return ctx;
}

}  // namespace

std::vector<std::uint8_t> chacha20poly1305_seal(std::span<const std::uint8_t, aead_key_size> key,
                                                std::span<const std::uint8_t, aead_nonce_size> nonce,
                                                std::span<const std::uint8_t> associated_data,
                                                std::span<const std::uint8_t> plaintext) {
  Ctx ctx = start(true, key, nonce, associated_data);
  // One buffer holds ciphertext and tag. The cipher is a stream cipher, so the ciphertext is as
  // long as the plaintext: 20 bytes in gives 36 out, with the tag at offset 20.
  std::vector<std::uint8_t> out(plaintext.size() + aead_tag_size);
  int n = 0;
  if (!plaintext.empty() &&
      EVP_CipherUpdate(ctx.get(), out.data(), &n, plaintext.data(), length(plaintext.size())) != 1)
    std::abort();
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1) std::abort();
  // The tag exists only after the final call, so it can't be fetched earlier.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, aead_tag_size, out.data() + plaintext.size()) != 1)
    std::abort();
  return out;
}

std::optional<std::vector<std::uint8_t>> chacha20poly1305_open(std::span<const std::uint8_t, aead_key_size> key,
                                                               std::span<const std::uint8_t, aead_nonce_size> nonce,
                                                               std::span<const std::uint8_t> associated_data,
                                                               std::span<const std::uint8_t> sealed) {
  // Without this check the subtraction below would wrap around. Exactly 16 bytes is valid and
  // opens to an empty plaintext.
  if (sealed.size() < aead_tag_size) return std::nullopt;
  const std::size_t n = sealed.size() - aead_tag_size;
  Ctx ctx = start(false, key, nonce, associated_data);
  std::vector<std::uint8_t> out(n);
  int written = 0;
  if (n > 0 && EVP_CipherUpdate(ctx.get(), out.data(), &written, sealed.data(), length(n)) != 1) return std::nullopt;
  std::array<std::uint8_t, aead_tag_size> tag{};
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(n), sealed.end(), tag.begin());
  // The expected tag has to be set before the final call, which does the comparison.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, aead_tag_size, tag.data()) != 1) return std::nullopt;
  int tail = 0;
  // Until this succeeds, the bytes in out are unauthenticated. On a mismatch they are dropped here
  // and never reach the caller.
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1) return std::nullopt;
  return out;
}

}  // namespace vhb::crypto
