#pragma once
// X25519 key pairs and Diffie-Hellman, on OpenSSL.
#include <openssl/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "noise/error.hpp"

namespace vhb::noise {

// DHLEN of 25519.
inline constexpr std::size_t kDhLength = 32;

using PublicKey = std::array<std::uint8_t, kDhLength>;

// An X25519 private key and its public key. The private bytes live inside
// OpenSSL, which wipes them when the key is freed. Move-only.
class PrivateKey {
 public:
  PrivateKey() noexcept = default;
  ~PrivateKey();
  PrivateKey(PrivateKey&& other) noexcept;
  PrivateKey& operator=(PrivateKey&& other) noexcept;
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;

  // GENERATE_KEYPAIR(): a fresh key from the system's generator.
  static NoiseResult<PrivateKey> generate();
  // A key from its 32 raw bytes; any other length is a crypto error.
  static NoiseResult<PrivateKey> from_bytes(std::span<const std::uint8_t> private_bytes);

  // Another handle on the same key, for a key that many handshakes use (a
  // device's static key): it saves deriving the public key each time.
  // OpenSSL wipes the key when the last handle goes.
  NoiseResult<PrivateKey> share() const;

  bool empty() const noexcept { return key_ == nullptr; }
  const PublicKey& public_key() const noexcept { return public_key_; }

  // Frees the key now (OpenSSL wipes it) instead of at destruction.
  void reset() noexcept;

 private:
  friend NoiseResult<void> diffie_hellman(const PrivateKey& local, std::span<const std::uint8_t, kDhLength> remote,
                                          std::span<std::uint8_t, kDhLength> shared_secret);
  // Takes ownership of `key` and reads its public half.
  static NoiseResult<PrivateKey> adopt(EVP_PKEY* key);

  EVP_PKEY* key_ = nullptr;
  PublicKey public_key_{};
  // A derive context of this key, kept between its DHs: making one fetches
  // the exchange's methods again each time. Taken out while in use, so that
  // a key shared by threads gives each its own.
  mutable std::atomic<EVP_PKEY_CTX*> derive_context_{nullptr};
};

// DH(local, remote) into `shared_secret`. A remote key that yields the
// all-zero secret (a low-order point) is a crypto error; `shared_secret` is
// then all zeros.
NoiseResult<void> diffie_hellman(const PrivateKey& local, std::span<const std::uint8_t, kDhLength> remote,
                                 std::span<std::uint8_t, kDhLength> shared_secret);

}  // namespace vhb::noise
