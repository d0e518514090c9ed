#pragma once
// The sealed frames of a share link's data channel. The key is derived from
// the share key once, when the link's download begins, and serves every
// frame of both directions after that.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crypto/aead.hpp"
#include "crypto/secret.hpp"
#include "share_link/credentials.hpp"

namespace vhb::share_link {

// Frame directions: the byte that leads a frame's nonce.
inline constexpr std::uint8_t SHARE_TO_BROWSER = 1;
inline constexpr std::uint8_t SHARE_FROM_BROWSER = 2;

class ShareFrameCipher {
 public:
  explicit ShareFrameCipher(const ShareCredentials& credentials);

  // Ciphertext and tag; the nonce is the direction byte, three zeros and the
  // sequence number in 64 big-endian bits.
  std::vector<std::uint8_t> seal(std::uint8_t direction, std::uint64_t sequence,
                                 std::span<const std::uint8_t> plaintext) const;
  // None for fewer than 16 bytes and for a failed authentication.
  std::optional<std::vector<std::uint8_t>> open(std::uint8_t direction, std::uint64_t sequence,
                                                std::span<const std::uint8_t> sealed) const;

 private:
  crypto::SecretArray<crypto::aead_key_size> key_;
};

}  // namespace vhb::share_link
