/*
 * Turns a key agreement between two peers into matching mailbox and seal keys, then uses them to
 * name mailboxes and protect messages. derive_rendezvous_keys comes first; derive_mailbox works
 * from the mailbox key, seal and open_sealed from the seal key. No state is kept between calls, so
 * two peers meet in the same mailbox by passing the same purpose and input.
 */
#include "rendezvous/sealing.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>

#include "codec/text.hpp"
#include "crypto/blake3.hpp"
#include "crypto/random.hpp"
#include "wire/constants.hpp"

namespace vhb::rendezvous {
namespace {

// Takes the shared secret as writable bytes because it wipes them before returning; the caller's
// copy is zero afterwards.
std::optional<RendezvousKeys> keys_from_shared(std::span<std::uint8_t, 32> shared,
                                               std::span<const std::uint8_t, 32> own_public,
                                               std::span<const std::uint8_t, 32> peer_public) {
  // Both sides put the smaller public key first, so they hash the same material.
  const bool own_first =
      !std::lexicographical_compare(peer_public.begin(), peer_public.end(), own_public.begin(), own_public.end());
  // Laid out as the shared secret in bytes 0 to 31, the smaller public key in 32 to 63 and the
  // larger in 64 to 95. Both peers must keep this layout or their keys differ.
  std::array<std::uint8_t, 96> material{};
  std::copy(shared.begin(), shared.end(), material.begin());
  const auto first = own_first ? own_public : peer_public;
  const auto second = own_first ? peer_public : own_public;
  std::copy(first.begin(), first.end(), material.begin() + 32);
  std::copy(second.begin(), second.end(), material.begin() + 64);
  RendezvousKeys keys;
  crypto::blake3_derive_key(wire::kRendezvousKeyContext, material, keys.mailbox_key);
  // The seal key is derived from the mailbox key, not from the material, so this call must follow
  // the one above.
  crypto::blake3_derive_key(wire::kRendezvousSealContext, keys.mailbox_key, keys.seal_key);
  // OPENSSL_cleanse is used since a plain memset of memory that is not read again may be optimised
  // away.
  OPENSSL_cleanse(material.data(), material.size());
  OPENSSL_cleanse(shared.data(), shared.size());
  return keys;
}

}  // namespace

std::optional<RendezvousKeys> derive_rendezvous_keys(const noise::PrivateKey& own_secret,
                                                     std::span<const std::uint8_t, 32> peer_public) {
  std::array<std::uint8_t, 32> shared{};
  // The DH refuses the all-zero secret of a low-order peer key.
  if (!noise::diffie_hellman(own_secret, peer_public, shared)) return std::nullopt;
  return keys_from_shared(shared, own_secret.public_key(), peer_public);
}

// The public key is taken as given and not compared with the secret. It must belong to that
// secret: the peer hashes the real one, so a mismatch yields keys that the peer does not share.
std::optional<RendezvousKeys> derive_rendezvous_keys(std::span<const std::uint8_t, 32> own_secret,
                                                     std::span<const std::uint8_t, 32> own_public,
                                                     std::span<const std::uint8_t, 32> peer_public) {
  auto key = noise::PrivateKey::from_bytes(own_secret);
  if (!key) return std::nullopt;
  std::array<std::uint8_t, 32> shared{};
  if (!noise::diffie_hellman(*key, peer_public, shared)) return std::nullopt;
  return keys_from_shared(shared, own_public, peer_public);
}

// The result borrows the text's memory and must not outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A keyed hash of label, purpose and input gives the read token, and the id is then derived from
// the token. The holder of a token can thus work out its id without the keys.
Mailbox derive_mailbox(const RendezvousKeys& keys, std::span<const std::uint8_t> purpose,
                       std::span<const std::uint8_t> input) {
  auto hasher = crypto::Blake3::keyed(keys.mailbox_key);
  hasher.update(wire::kReadTokenLabel).update(purpose).update(input);
  Mailbox mailbox;
  mailbox.token = hex_lower_32(hasher.finalize());
  auto id = mailbox_id(mailbox.token);
  if (!id) std::abort();  // a token we wrote is always 64 lower-case hex digits
  mailbox.id = std::move(*id);
  return mailbox;
}

Mailbox derive_mailbox(const RendezvousKeys& keys, std::string_view purpose, std::span<const std::uint8_t> input) {
  return derive_mailbox(keys, bytes_of(purpose), input);
}

// Accepts exactly 64 lower-case hex digits. Upper case is refused, so a token has one valid
// spelling.
std::optional<std::string> mailbox_id(std::string_view token) {
  if (token.size() != 64) return std::nullopt;
  std::array<std::uint8_t, 32> raw{};
  for (std::size_t i = 0; i < 64; ++i) {
    const char c = token[i];
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // Two digits fill one byte, the even position giving the high half: "4f" sets 0x40 and then
    // adds 0x0f. The array must start zeroed because the digits are merged in with OR.
    raw[i / 2] = static_cast<std::uint8_t>(raw[i / 2] | (i % 2 == 0 ? v << 4 : v));
  }
  const auto derived = crypto::blake3_derive_key(wire::kMailboxIdContext, raw);
  // The id is 32 characters long: the letter and the first 31 of the 64 hex digits.
  return "g" + hex_lower_32(derived).substr(0, 31);
}

// Writes the nonce in front of the sealed bytes, where open_sealed looks for it. A fresh random
// nonce is drawn on each call, so sealing the same text twice gives different results.
std::vector<std::uint8_t> seal(const RendezvousKeys& keys, std::span<const std::uint8_t> associated_data,
                               std::span<const std::uint8_t> plaintext) {
  const auto nonce = crypto::random_array<crypto::aead_nonce_size>();
  auto sealed = crypto::chacha20poly1305_seal(keys.seal_key, nonce, associated_data, plaintext);
  std::vector<std::uint8_t> out;
  out.reserve(nonce.size() + sealed.size());
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

std::optional<std::vector<std::uint8_t>> open_sealed(const RendezvousKeys& keys,
                                                     std::span<const std::uint8_t> associated_data,
                                                     std::span<const std::uint8_t> sealed) {
  // Must come before the split below, as taking the first bytes of a span shorter than the nonce
  // is undefined.
  if (sealed.size() < kSealOverhead) return std::nullopt;
  const auto nonce = sealed.first<crypto::aead_nonce_size>();
  // Authentication covers the associated data too, so opening needs the same associated data that
  // was passed to seal; a mismatch gives no plaintext.
  return crypto::chacha20poly1305_open(keys.seal_key, nonce, associated_data, sealed.subspan(crypto::aead_nonce_size));
}

std::string hex_lower(std::span<const std::uint8_t> bytes) { return codec::lower_hex(bytes); }
std::string hex_lower_32(std::span<const std::uint8_t, 32> bytes) { return codec::lower_hex(bytes); }

}  // namespace vhb::rendezvous
