#pragma once
// CipherState: a ChaCha20-Poly1305 key (or none) and a 64-bit nonce counter.
#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "crypto/secret.hpp"
#include "noise/error.hpp"

namespace vhb::noise {

inline constexpr std::size_t kKeyLength = 32;
inline constexpr std::size_t kTagLength = 16;
// Every Noise message, handshake or transport, is at most this long.
inline constexpr std::size_t kMaxMessageLength = 65535;
// The largest plaintext that fits one encrypted message.
inline constexpr std::size_t kMaxPlaintextLength = kMaxMessageLength - kTagLength;
// 2^64-1 is never used for a message: Rekey() takes it.
inline constexpr std::uint64_t kReservedNonce = std::numeric_limits<std::uint64_t>::max();

using CipherKey = std::span<const std::uint8_t, kKeyLength>;

class CipherState {
 public:
  // Starts without a key: encryption then passes bytes through unchanged.
  CipherState() noexcept = default;
  ~CipherState();
  CipherState(CipherState&& other) noexcept;
  CipherState& operator=(CipherState&& other) noexcept;
  CipherState(const CipherState&) = delete;
  CipherState& operator=(const CipherState&) = delete;

  // InitializeKey(key): sets the key and the nonce to 0.
  void initialize_key(CipherKey key) noexcept;
  // InitializeKey(empty): forgets (wipes) the key and sets the nonce to 0.
  void clear_key() noexcept;
  bool has_key() const noexcept { return has_key_; }

  void set_nonce(std::uint64_t nonce) noexcept { nonce_ = nonce; }
  // A second cipher with this key (or none) and nonce and a context of its
  // own, so that another thread can use it while this one is in use.
  CipherState copy() const noexcept;
  std::uint64_t nonce() const noexcept { return nonce_; }

  // EncryptWithAd(ad, plaintext) into `out`, which holds at least
  // plaintext.size() + kTagLength bytes (plaintext.size() without a key).
  // `out` may start where `plaintext` starts (in place) but must not
  // otherwise overlap it. Returns the ciphertext length.
  NoiseResult<std::size_t> encrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                                           std::span<std::uint8_t> out);
  NoiseResult<std::vector<std::uint8_t>> encrypt_with_ad(std::span<const std::uint8_t> ad,
                                                         std::span<const std::uint8_t> plaintext);

  // DecryptWithAd(ad, ciphertext) into `out`, which holds at least
  // ciphertext.size() - kTagLength bytes; the same aliasing rule applies. A
  // ciphertext that does not authenticate is a decrypt error, leaves the
  // nonce as it was and `out` zeroed. Returns the plaintext length.
  NoiseResult<std::size_t> decrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
                                           std::span<std::uint8_t> out);
  NoiseResult<std::vector<std::uint8_t>> decrypt_with_ad(std::span<const std::uint8_t> ad,
                                                         std::span<const std::uint8_t> ciphertext);

  // Rekey(): the key becomes the first 32 bytes of ENCRYPT(k, 2^64-1, empty, zeros(32)).
  // The nonce is left as it is.
  NoiseResult<void> rekey();

 private:
  // ENCRYPT(k, n, ad, plaintext) and DECRYPT with the Noise nonce layout.
  NoiseResult<void> seal(std::uint64_t nonce, std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                         std::uint8_t* out);
  NoiseResult<void> open(std::uint64_t nonce, std::span<const std::uint8_t> ad,
                         std::span<const std::uint8_t> ciphertext, std::uint8_t* out);
  // The OpenSSL context keyed with key_, made on first use.
  NoiseResult<EVP_CIPHER_CTX*> keyed_context();
  void release_context() noexcept;

  crypto::SecretArray<kKeyLength> key_;
  bool has_key_ = false;
  std::uint64_t nonce_ = 0;
  EVP_CIPHER_CTX* ctx_ = nullptr;
  bool ctx_keyed_ = false;
};

}  // namespace vhb::noise
