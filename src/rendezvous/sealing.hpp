#pragma once
// Pairwise rendezvous keys, mailboxes and sealed messages. Two devices that
// know each other's X25519 public keys derive the same keys without talking;
// a mailbox is read with a secret token whose public id follows one-way.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/aead.hpp"
#include "noise/dh.hpp"

namespace vhb::rendezvous {

struct RendezvousKeys {
  std::array<std::uint8_t, 32> mailbox_key{};  // keyed BLAKE3 key of read tokens
  std::array<std::uint8_t, 32> seal_key{};     // ChaCha20-Poly1305 key of sealed messages
  bool operator==(const RendezvousKeys&) const = default;
};

struct Mailbox {
  std::string id;     // "g" and 31 lower-case hex digits: where messages are sent
  std::string token;  // 64 lower-case hex digits: what reads the mailbox
  bool operator==(const Mailbox&) const = default;
};

inline constexpr std::string_view kOfferPurpose = "offer";
inline constexpr std::string_view kAnswerPurpose = "answer";

// Nonce, ciphertext, tag.
inline constexpr std::size_t kSealOverhead = crypto::aead_nonce_size + crypto::aead_tag_size;

// None when the peer key is a low-order point (all-zero shared secret).
std::optional<RendezvousKeys> derive_rendezvous_keys(const noise::PrivateKey& own_secret,
                                                     std::span<const std::uint8_t, 32> peer_public);
std::optional<RendezvousKeys> derive_rendezvous_keys(std::span<const std::uint8_t, 32> own_secret,
                                                     std::span<const std::uint8_t, 32> own_public,
                                                     std::span<const std::uint8_t, 32> peer_public);

Mailbox derive_mailbox(const RendezvousKeys& keys, std::span<const std::uint8_t> purpose,
                       std::span<const std::uint8_t> input);
Mailbox derive_mailbox(const RendezvousKeys& keys, std::string_view purpose, std::span<const std::uint8_t> input);

// None unless `token` is exactly 64 lower-case hex digits.
std::optional<std::string> mailbox_id(std::string_view token);

std::vector<std::uint8_t> seal(const RendezvousKeys& keys, std::span<const std::uint8_t> associated_data,
                               std::span<const std::uint8_t> plaintext);
std::optional<std::vector<std::uint8_t>> open_sealed(const RendezvousKeys& keys,
                                                     std::span<const std::uint8_t> associated_data,
                                                     std::span<const std::uint8_t> sealed);

std::span<const std::uint8_t> bytes_of(std::string_view text);

std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_lower_32(std::span<const std::uint8_t, 32> bytes);

}  // namespace vhb::rendezvous
