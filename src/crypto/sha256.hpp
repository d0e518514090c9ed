#pragma once
// SHA-256 and HMAC-SHA-256 (RFC 2104), on OpenSSL.
#include <array>
#include <cstdint>
#include <span>

namespace vhb::crypto {

inline constexpr std::size_t sha256_size = 32;
using Sha256Digest = std::array<std::uint8_t, sha256_size>;

Sha256Digest sha256(std::span<const std::uint8_t> data) noexcept;

// SHA-256 of input that arrives in parts, such as a file read chunk by chunk.
class Sha256 {
 public:
  Sha256() noexcept;
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> data) noexcept;
  // The digest of everything so far; the state then starts again empty.
  Sha256Digest finalize() noexcept;

 private:
  void* ctx_;  // an EVP_MD_CTX: OpenSSL's headers stay in the .cpp
};
// Any key length; keys longer than the 64-byte block are hashed first, as RFC 2104 says.
Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) noexcept;

}  // namespace vhb::crypto
