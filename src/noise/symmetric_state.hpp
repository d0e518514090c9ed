#pragma once
// SymmetricState: the chaining key, the handshake hash and the CipherState
// that a handshake mixes every key and message into.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/secret.hpp"
#include "noise/cipher_state.hpp"
#include "noise/error.hpp"
#include "noise/hash.hpp"

namespace vhb::noise {

// The two raw keys of Split(): the first encrypts from initiator to
// responder, the second from responder to initiator.
struct SplitKeys {
  crypto::SecretArray<kKeyLength> initiator_to_responder;
  crypto::SecretArray<kKeyLength> responder_to_initiator;
};

class SymmetricState {
 public:
  SymmetricState() noexcept = default;

  // InitializeSymmetric(protocol_name): h is the name padded with zeros (or
  // its hash when longer than 32 bytes), ck = h, and the cipher has no key.
  NoiseResult<void> initialize_symmetric(std::string_view protocol_name);

  // MixKey(ikm): ck, temp_k = HKDF(ck, ikm, 2); InitializeKey(temp_k).
  NoiseResult<void> mix_key(std::span<const std::uint8_t> input_key_material);
  // MixHash(data): h = HASH(h || data).
  NoiseResult<void> mix_hash(std::span<const std::uint8_t> data);
  // MixKeyAndHash(ikm): ck, temp_h, temp_k = HKDF(ck, ikm, 3); MixHash(temp_h); InitializeKey(temp_k).
  NoiseResult<void> mix_key_and_hash(std::span<const std::uint8_t> input_key_material);

  // GetHandshakeHash(): final once the handshake is over.
  std::span<const std::uint8_t, kHashLength> handshake_hash() const noexcept { return h_.span(); }
  bool has_key() const noexcept { return cipher_.has_key(); }

  // EncryptAndHash(plaintext) into `out`; returns the ciphertext length.
  // `out` may start where `plaintext` starts.
  NoiseResult<std::size_t> encrypt_and_hash(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out);
  // DecryptAndHash(ciphertext) into `out`; returns the plaintext length. On a
  // decrypt error h stays as it was. `out` may start where `ciphertext` starts.
  NoiseResult<std::size_t> decrypt_and_hash(std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> out);

  // Split(): the two raw keys, HKDF(ck, zerolen, 2). The state is unchanged.
  NoiseResult<SplitKeys> split() const;

  // Wipes the chaining key and the cipher key; the handshake hash stays.
  void wipe_keys() noexcept;

 private:
  CipherState cipher_;
  crypto::SecretArray<kHashLength> ck_;
  crypto::SecretArray<kHashLength> h_;
};

}  // namespace vhb::noise
