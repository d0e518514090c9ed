/*
 * Seals and opens single frames with ChaCha20-Poly1305, building each nonce from direction and
 * sequence number. It keeps no count itself: callers must never seal two frames with the same
 * pair.
 */
#include "share_link/frame_cipher.hpp"

namespace vhb::share_link {
namespace {

crypto::AeadNonce frame_nonce(std::uint8_t direction, std::uint64_t sequence) {
  crypto::AeadNonce nonce{};
  nonce[0] = direction;
  // Fills bytes 11 down to 4, lowest byte last: sequence 258 puts 1 in byte 10 and 2 in byte 11.
  for (int i = 0; i < 8; ++i) nonce[11 - i] = static_cast<std::uint8_t>(sequence >> (8 * i));
  return nonce;
}

}  // namespace

ShareFrameCipher::ShareFrameCipher(const ShareCredentials& credentials) : key_(share_cipher(credentials)) {}

std::vector<std::uint8_t> ShareFrameCipher::seal(std::uint8_t direction, std::uint64_t sequence,
                                                 std::span<const std::uint8_t> plaintext) const {
  return crypto::chacha20poly1305_seal(key_.span(), frame_nonce(direction, sequence), {}, plaintext);
}

std::optional<std::vector<std::uint8_t>> ShareFrameCipher::open(std::uint8_t direction, std::uint64_t sequence,
                                                                std::span<const std::uint8_t> sealed) const {
  return crypto::chacha20poly1305_open(key_.span(), frame_nonce(direction, sequence), {}, sealed);
}

}  // namespace vhb::share_link
