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

NoiseError hash_failed() {
  ERR_clear_error();
  return NoiseError::crypto("blake2s: the digest failed");
}

}  // namespace

NoiseResult<void> blake2s(std::initializer_list<std::span<const std::uint8_t>> parts, HashOutput out) {
  const EVP_MD* digest = blake2s_digest();
  if (digest == nullptr) {
    ERR_clear_error();
    return NoiseError::crypto("blake2s: not available from OpenSSL");
  }
  DigestContext ctx;
  if (ctx.get() == nullptr || EVP_DigestInit_ex2(ctx.get(), digest, nullptr) != 1) {
    return hash_failed();
  }
  for (const auto part : parts) {
    if (!part.empty() && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) {
      return hash_failed();
    }
  }
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1 || length != kHashLength) {
    return hash_failed();
  }
  return {};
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

  const EVP_MD* digest = blake2s_digest();
  if (digest == nullptr) {
    ERR_clear_error();
    return NoiseError::crypto("blake2s: not available from OpenSSL");
  }
  crypto::SecretArray<kHashLength> inner;
  {
    DigestContext ctx;
    if (ctx.get() == nullptr || EVP_DigestInit_ex2(ctx.get(), digest, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), inner_pad.data(), inner_pad.size()) != 1) {
      return hash_failed();
    }
    for (const auto part : parts) {
      if (!part.empty() && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) {
        return hash_failed();
      }
    }
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), inner.data(), &length) != 1 || length != kHashLength) {
      return hash_failed();
    }
  }
  return blake2s({outer_pad.span(), inner.span()}, out);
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
