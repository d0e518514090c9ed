#include "crypto/sha256.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>

namespace vhb::crypto {

Sha256Digest sha256(std::span<const std::uint8_t> data) noexcept {
  Sha256Digest out{};
  unsigned int len = 0;
  // The one-shot digest fails only when OpenSSL cannot allocate: no way on.
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1) std::abort();
  return out;
}

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) noexcept {
  Sha256Digest out{};
  unsigned int len = 0;
  static const std::uint8_t empty = 0;
  const std::uint8_t* k = key.empty() ? &empty : key.data();
  if (HMAC(EVP_sha256(), k, static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len) == nullptr)
    std::abort();
  return out;
}

}  // namespace vhb::crypto
