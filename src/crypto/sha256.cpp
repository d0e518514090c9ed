/*
 * Computes SHA-256 in one call or incrementally, and HMAC-SHA-256, through OpenSSL. The
 * incremental class owns one EVP context, which is started on construction, fed by update and
 * restarted by finalize. OpenSSL failures abort, so the functions can be noexcept and return plain
 * digests.
 */
#include "crypto/sha256.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <utility>

namespace vhb::crypto {

Sha256Digest sha256(std::span<const std::uint8_t> data) noexcept {
  Sha256Digest out{};
  unsigned int len = 0;
  // The one-shot digest fails only when OpenSSL cannot allocate: no way on.
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1) std::abort();
  return out;
}

namespace {

EVP_MD_CTX* started_context() noexcept {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // As with the one-shot digest: only a failed allocation gets here.
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) std::abort();
  return ctx;
}

}  // namespace

Sha256::Sha256() noexcept : ctx_(started_context()) {}
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
// The moved-from object is left with a null context: it may be destroyed or assigned to, but not
// updated or finalized.
Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}
Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

void Sha256::update(std::span<const std::uint8_t> data) noexcept {
  // Empty input doesn't change the digest, and its data pointer may be null.
  if (data.empty()) return;
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size()) != 1) std::abort();
}

Sha256Digest Sha256::finalize() noexcept {
  Sha256Digest out{};
  unsigned int len = 0;
  auto* ctx = static_cast<EVP_MD_CTX*>(ctx_);
  // A finished context accepts no more data until it is initialised again, so the restart happens
  // here and the object can hash the next input at once.
  if (EVP_DigestFinal_ex(ctx, out.data(), &len) != 1 || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1)
    std::abort();
  return out;
}

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) noexcept {
  Sha256Digest out{};
  unsigned int len = 0;
  static const std::uint8_t empty = 0;
  // An empty span may carry a null pointer, which OpenSSL's HMAC functions can treat as no key
  // given. The static byte provides a valid address; the length passed is still zero, so its value
  // is not used.
  const std::uint8_t* k = key.empty() ? &empty : key.data();
  if (HMAC(EVP_sha256(), k, static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len) == nullptr)
    std::abort();
  return out;
}

}  // namespace vhb::crypto
