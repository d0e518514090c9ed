/*
 * Keeps the chaining key, the handshake hash and the cipher in step through a handshake.
 * initialize_symmetric has to come first; key mixing then advances ck_ and gives the cipher a new
 * key, while h_ absorbs data and ciphertexts and is the associated data of each encryption. New
 * values are derived into locals and moved in only once the derivation has succeeded. At the end
 * split() turns ck_ into one key per direction.
 */
#include "noise/symmetric_state.hpp"

#include <cstring>

namespace vhb::noise {

NoiseResult<void> SymmetricState::initialize_symmetric(std::string_view protocol_name) {
  // Provides the zero padding behind a name shorter than 32 bytes.
  h_.wipe();
  // "Noise_XX_25519_ChaChaPoly_BLAKE2s" is 33 bytes, one over kHashLength, so it is hashed; a name
  // of exactly 32 bytes is copied whole.
  if (protocol_name.size() <= kHashLength) {
    std::memcpy(h_.data(), protocol_name.data(), protocol_name.size());
  } else {
    const auto* name = reinterpret_cast<const std::uint8_t*>(protocol_name.data());
    if (auto r = blake2s({std::span<const std::uint8_t>(name, protocol_name.size())}, h_.span()); !r) {
      return r;
    }
  }
  ck_ = h_.clone();
  cipher_.clear_key();
  return {};
}

NoiseResult<void> SymmetricState::mix_key(std::span<const std::uint8_t> input_key_material) {
  crypto::SecretArray<kHashLength> next_ck;
  crypto::SecretArray<kHashLength> temp_k;
  if (auto r = hkdf(ck_.span(), input_key_material, next_ck.span(), temp_k.span()); !r) {
    return r;
  }
  ck_ = std::move(next_ck);
  cipher_.initialize_key(temp_k.span());
  return {};
}

NoiseResult<void> SymmetricState::mix_hash(std::span<const std::uint8_t> data) {
  crypto::SecretArray<kHashLength> next_h;
  if (auto r = blake2s({h_.span(), data}, next_h.span()); !r) {
    return r;
  }
  h_ = std::move(next_h);
  return {};
}

NoiseResult<void> SymmetricState::mix_key_and_hash(std::span<const std::uint8_t> input_key_material) {
  crypto::SecretArray<kHashLength> next_ck;
  crypto::SecretArray<kHashLength> temp_h;
  crypto::SecretArray<kHashLength> temp_k;
  if (auto r = hkdf(ck_.span(), input_key_material, next_ck.span(), temp_h.span(), temp_k.span()); !r) {
    return r;
  }
  ck_ = std::move(next_ck);
  if (auto r = mix_hash(temp_h.span()); !r) {
    return r;
  }
  // Installed last, so a failed mix_hash leaves the cipher on its previous key.
  cipher_.initialize_key(temp_k.span());
  return {};
}

NoiseResult<std::size_t> SymmetricState::encrypt_and_hash(std::span<const std::uint8_t> plaintext,
                                                          std::span<std::uint8_t> out) {
  // The associated data is h_ as it stood before this message. Afterwards the ciphertext, not the
  // plaintext, is mixed in; decrypt_and_hash hashes the same bytes, which keeps h_ equal on both
  // sides.
  auto length = cipher_.encrypt_with_ad(h_.span(), plaintext, out);
  if (!length) {
    return length;
  }
  if (auto r = mix_hash(out.first(*length)); !r) {
    return r.error();
  }
  return length;
}

NoiseResult<std::size_t> SymmetricState::decrypt_and_hash(std::span<const std::uint8_t> ciphertext,
                                                          std::span<std::uint8_t> out) {
  // The next h is taken before decrypting, so that `out` may overwrite the
  // ciphertext; it is kept only when the ciphertext authenticates.
  crypto::SecretArray<kHashLength> next_h;
  if (auto r = blake2s({h_.span(), ciphertext}, next_h.span()); !r) {
    return r.error();
  }
  auto length = cipher_.decrypt_with_ad(h_.span(), ciphertext, out);
  if (!length) {
    return length;
  }
  h_ = std::move(next_h);
  return length;
}

NoiseResult<SplitKeys> SymmetricState::split() const {
  SplitKeys keys;
  if (auto r = hkdf(ck_.span(), {}, keys.initiator_to_responder.span(), keys.responder_to_initiator.span()); !r) {
    return r.error();
  }
  return keys;
}

void SymmetricState::wipe_keys() noexcept {
  // split() derives from ck_, so it has to run before this.
  ck_.wipe();
  cipher_.clear_key();
}

}  // namespace vhb::noise
