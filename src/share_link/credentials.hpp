#pragma once
// What a browser share link carries and what both ends derive from it: the
// share id and key, the link text, the two rendezvous mailboxes and their
// read tokens, and the one cipher key that seals the offer, the answer and
// every data-channel frame. The browser page does the same derivations.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/aead.hpp"
#include "crypto/secret.hpp"

namespace vhb::share_link {

struct ShareCredentials {
  std::string id;               // 32 lower-case hex digits of 16 random bytes
  crypto::SecretArray<32> key;  // the share key
};

ShareCredentials generate_share_credentials();

// site (every trailing "/" removed) + "/r/#2." + id + "." + base64url key.
std::string share_link_url(const ShareCredentials& credentials, std::string_view site);

// The read tokens (64 lower-case hex digits) and the mailboxes they read.
std::string share_offer_read_token(const ShareCredentials& credentials);
std::string share_answer_read_token(const ShareCredentials& credentials);
std::string share_offer_mailbox(const ShareCredentials& credentials);
std::string share_answer_mailbox(const ShareCredentials& credentials);

// The ChaCha20-Poly1305 key of every seal and open.
crypto::SecretArray<crypto::aead_key_size> share_cipher(const ShareCredentials& credentials);

// Nonce, ciphertext, tag; the associated data is the addressed mailbox id.
std::vector<std::uint8_t> seal_share_signal(const ShareCredentials& credentials, std::string_view associated_data,
                                            std::span<const std::uint8_t> plaintext);
// None for 27 bytes or fewer and for a failed authentication.
std::optional<std::vector<std::uint8_t>> open_share_signal(const ShareCredentials& credentials,
                                                           std::string_view associated_data,
                                                           std::span<const std::uint8_t> sealed);

// The plaintext of a sealed offer or answer: {"sdp":"..."}.
std::vector<std::uint8_t> encode_signal_msg(std::string_view sdp);
// The SDP of a readable message; none for anything else.
std::optional<std::string> read_signal_msg(std::span<const std::uint8_t> plaintext);

}  // namespace vhb::share_link
