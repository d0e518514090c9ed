#include "noise/hash.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>

#include "crypto/secret.hpp"

namespace vhb::noise {
namespace {

// Fetched once: an implicit fetch on every digest would take the provider
// locks again for each of the many small hashes of a handshake.
const EVP_MD* blake2s_digest() {
  static EVP_MD* const digest = EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr);
  return digest;
}

// One digest context per thread, initialised again for every hash: a context
// made and freed per hash allocates the provider's state each time, and an
// HKDF is six to eight hashes. OpenSSL's BLAKE2s wipes its state when a
// digest is finalised, so nothing of the last input is left in it.
class DigestContext {
 public:
  DigestContext() : ctx_(EVP_MD_CTX_new()) {}
  ~DigestContext() { EVP_MD_CTX_free(ctx_); }
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;
  EVP_MD_CTX* get() const { return ctx_; }

 private:
  EVP_MD_CTX* ctx_;
};

EVP_MD_CTX* thread_digest_context() {
  thread_local DigestContext ctx;
  return ctx.get();
}

NoiseError hash_failed() {
  ERR_clear_error();
  return NoiseError::crypto("blake2s: the digest failed");
}

// BLAKE2s-256 of `first` followed by `parts`, on the thread's context.
NoiseResult<void> digest_parts(std::span<const std::uint8_t> first,
                               std::initializer_list<std::span<const std::uint8_t>> parts, HashOutput out) {
  const EVP_MD* digest = blake2s_digest();
  if (digest == nullptr) {
    ERR_clear_error();
    return NoiseError::crypto("blake2s: not available from OpenSSL");
  }
  EVP_MD_CTX* ctx = thread_digest_context();
  if (ctx == nullptr || EVP_DigestInit_ex2(ctx, digest, nullptr) != 1) {
    return hash_failed();
  }
  if (!first.empty() && EVP_DigestUpdate(ctx, first.data(), first.size()) != 1) {
    return hash_failed();
  }
  for (const auto part : parts) {
    if (!part.empty() && EVP_DigestUpdate(ctx, part.data(), part.size()) != 1) {
      return hash_failed();
    }
  }
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, out.data(), &length) != 1 || length != kHashLength) {
    return hash_failed();
  }
  return {};
}

}  // namespace

NoiseResult<void> blake2s(std::initializer_list<std::span<const std::uint8_t>> parts, HashOutput out) {
  return digest_parts({}, parts, out);
}

NoiseResult<void> hmac_blake2s(std::span<const std::uint8_t> key,
                               std::initializer_list<std::span<const std::uint8_t>> parts, HashOutput out) {
  if (key.size() > kHashBlockLength) {
    return NoiseError::crypto("hmac: key longer than one block");
  }
  crypto::SecretArray<kHashBlockLength> inner_pad;
  crypto::SecretArray<kHashBlockLength> outer_pad;
  for (std::size_t i = 0; i < kHashBlockLength; ++i) {
    const std::uint8_t k = i < key.size() ? key[i] : 0;
    inner_pad[i] = static_cast<std::uint8_t>(k ^ 0x36);
    outer_pad[i] = static_cast<std::uint8_t>(k ^ 0x5c);
  }
  crypto::SecretArray<kHashLength> inner;
  if (auto r = digest_parts(inner_pad.span(), parts, inner.span()); !r) {
    return r;
  }
  return digest_parts(outer_pad.span(), {inner.span()}, out);
}

NoiseResult<void> hkdf(std::span<const std::uint8_t, kHashLength> chaining_key,
                       std::span<const std::uint8_t> input_key_material, HashOutput out1, HashOutput out2) {
  crypto::SecretArray<kHashLength> temp_key;
  if (auto r = hmac_blake2s(chaining_key, {input_key_material}, temp_key.span()); !r) {
    return r;
  }
  static constexpr std::array<std::uint8_t, 1> one{0x01};
  static constexpr std::array<std::uint8_t, 1> two{0x02};
  if (auto r = hmac_blake2s(temp_key.span(), {one}, out1); !r) {
    return r;
  }
  return hmac_blake2s(temp_key.span(), {out1, two}, out2);
}

NoiseResult<void> hkdf(std::span<const std::uint8_t, kHashLength> chaining_key,
                       std::span<const std::uint8_t> input_key_material, HashOutput out1, HashOutput out2,
                       HashOutput out3) {
  crypto::SecretArray<kHashLength> temp_key;
  if (auto r = hmac_blake2s(chaining_key, {input_key_material}, temp_key.span()); !r) {
    return r;
  }
  static constexpr std::array<std::uint8_t, 1> one{0x01};
  static constexpr std::array<std::uint8_t, 1> two{0x02};
  static constexpr std::array<std::uint8_t, 1> three{0x03};
  if (auto r = hmac_blake2s(temp_key.span(), {one}, out1); !r) {
    return r;
  }
  if (auto r = hmac_blake2s(temp_key.span(), {out1, two}, out2); !r) {
    return r;
  }
  return hmac_blake2s(temp_key.span(), {out2, three}, out3);
}

}  // namespace vhb::noise
