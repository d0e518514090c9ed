#pragma once
// HandshakeState: one side of a Noise handshake (XX, XXpsk3 or NNpsk0), from
// the protocol name to the split into transport ciphers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secret.hpp"
#include "noise/cipher_state.hpp"
#include "noise/dh.hpp"
#include "noise/error.hpp"
#include "noise/pattern.hpp"
#include "noise/symmetric_state.hpp"

namespace vhb::noise {

inline constexpr std::size_t kPskLength = 32;

enum class Role : std::uint8_t { Initiator, Responder };

struct HandshakeConfig {
  // A full name, e.g. "Noise_XX_25519_ChaChaPoly_BLAKE2s".
  std::string_view protocol_name{};
  Role role = Role::Initiator;
  std::span<const std::uint8_t> prologue{};
  // The local static private key (32 bytes); required by XX and XXpsk3,
  // refused by NNpsk0. Copied: the caller may wipe its buffer afterwards.
  std::span<const std::uint8_t> local_static_private{};
  // Or the same key prepared once (PrivateKey::from_bytes) for many
  // handshakes; the state shares it. Give one of the two, not both.
  const PrivateKey* local_static_key = nullptr;
  // The pre-shared key (32 bytes); required by the psk patterns, refused by XX.
  std::span<const std::uint8_t> psk{};
};

// The transport ciphers of one side: it encrypts with `send` and decrypts with `receive`.
struct TransportCiphers {
  CipherState send;
  CipherState receive;
};

// Split()'s ciphers and the raw keys they were made from.
struct SplitResult {
  TransportCiphers ciphers;
  SplitKeys keys;
};

class HandshakeState {
 public:
  HandshakeState(HandshakeState&&) noexcept = default;
  HandshakeState& operator=(HandshakeState&&) noexcept = default;
  HandshakeState(const HandshakeState&) = delete;
  HandshakeState& operator=(const HandshakeState&) = delete;
  ~HandshakeState();

  // Initialize(): parses the name, checks the keys against the pattern,
  // mixes in the prologue.
  static NoiseResult<HandshakeState> create(const HandshakeConfig& config);

  // Test hook: the local ephemeral key is `ephemeral_private` instead of a
  // fresh one, so that published test vectors can be replayed. Never use it
  // outside tests: a reused ephemeral key breaks the handshake's secrecy.
  static NoiseResult<HandshakeState> create_with_fixed_ephemeral(const HandshakeConfig& config,
                                                                 std::span<const std::uint8_t> ephemeral_private);

  // WriteMessage(payload) into `message_out` (kMaxMessageLength bytes always
  // suffice), which must not overlap `payload`; returns the message length.
  // A message that would exceed kMaxMessageLength, a write out of turn or
  // after the end is a protocol error that leaves the state as it was.
  NoiseResult<std::size_t> write_message(std::span<const std::uint8_t> payload, std::span<std::uint8_t> message_out);
  NoiseResult<std::vector<std::uint8_t>> write_message(std::span<const std::uint8_t> payload);

  // ReadMessage(message) into `payload_out`, which must not overlap
  // `message`; returns the payload length.
  // Refusals of the message's length or turn leave the state as it was; a
  // message that fails to decrypt or carries a bad key ends the handshake:
  // every later call is refused.
  NoiseResult<std::size_t> read_message(std::span<const std::uint8_t> message, std::span<std::uint8_t> payload_out);
  NoiseResult<std::vector<std::uint8_t>> read_message(std::span<const std::uint8_t> message);

  Role role() const noexcept { return role_; }
  const HandshakePattern& pattern() const noexcept { return *pattern_; }
  const std::string& protocol_name() const noexcept { return protocol_name_; }
  // True when the next message is ours to write.
  bool is_write_turn() const noexcept;
  bool is_finished() const noexcept { return message_index_ == pattern_->message_count; }

  // The handshake hash h; the final value once is_finished().
  std::span<const std::uint8_t, kHashLength> handshake_hash() const noexcept { return symmetric_.handshake_hash(); }
  // The peer's static public key, once a message carried it.
  const std::optional<PublicKey>& remote_static() const noexcept { return remote_static_; }
  // The local static public key, when the pattern has one.
  std::optional<PublicKey> local_static() const;

  // The raw keys of Split(), for callers that derive their own keys from
  // them. Only when finished and before split().
  NoiseResult<SplitKeys> split_keys() const;
  // Split() into this side's transport ciphers (the initiator sends with the
  // first key, the responder with the second). Once only; afterwards the
  // chaining key and all private keys are wiped and only the handshake hash
  // and the remote static key remain.
  NoiseResult<TransportCiphers> split();
  // split(), keeping the raw keys for a caller that derives its own keys
  // from them as well: Split() is then computed once.
  NoiseResult<SplitResult> split_with_keys();

 private:
  HandshakeState() = default;
  static NoiseResult<HandshakeState> create_impl(const HandshakeConfig& config,
                                                 std::span<const std::uint8_t> fixed_ephemeral);

  // Refusals that change nothing: finished, failed, split, out of turn.
  NoiseResult<void> check_turn(bool writing) const;
  // What the current message adds to its payload: the public keys, their
  // tags and the payload's tag.
  std::size_t message_overhead() const;

  NoiseResult<std::size_t> write_tokens(std::span<const std::uint8_t> payload, std::span<std::uint8_t> out);
  NoiseResult<std::size_t> read_tokens(std::span<const std::uint8_t> message, std::span<std::uint8_t> payload_out);
  NoiseResult<void> mix_ephemeral(const PublicKey& ephemeral_public);
  NoiseResult<void> mix_dh(Token token);
  void wipe_secrets() noexcept;

  const HandshakePattern* pattern_ = nullptr;
  std::string protocol_name_;
  Role role_ = Role::Initiator;
  SymmetricState symmetric_;
  PrivateKey local_static_;
  PrivateKey local_ephemeral_;
  // Set by the test hook: the key the next "e" token uses.
  PrivateKey fixed_ephemeral_;
  std::optional<PublicKey> remote_static_;
  std::optional<PublicKey> remote_ephemeral_;
  crypto::SecretArray<kPskLength> psk_;
  std::size_t message_index_ = 0;
  bool failed_ = false;
  bool split_done_ = false;
};

}  // namespace vhb::noise
