#pragma once
// Handshake patterns and protocol names. Only the three patterns the system
// speaks are known, over 25519, ChaChaPoly and BLAKE2s.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "noise/error.hpp"

namespace vhb::noise {

enum class Token : std::uint8_t { E, S, EE, ES, SE, SS, Psk };

std::string_view token_name(Token token);

inline constexpr std::size_t kMaxTokensPerMessage = 4;
inline constexpr std::size_t kMaxMessagesPerPattern = 3;

struct MessagePattern {
  std::array<Token, kMaxTokensPerMessage> tokens{};
  std::size_t token_count = 0;

  std::span<const Token> view() const { return std::span<const Token>(tokens.data(), token_count); }
};

struct HandshakePattern {
  std::string_view name;  // "XX", "XXpsk3", "NNpsk0"
  std::array<MessagePattern, kMaxMessagesPerPattern> messages{};
  std::size_t message_count = 0;
  // Each side sends and receives a static key inside the handshake.
  bool has_static_keys = false;
  // A psk modifier: "e" also runs MixKey, and a pre-shared key is required.
  bool has_psk = false;

  std::span<const MessagePattern> view() const {
    return std::span<const MessagePattern>(messages.data(), message_count);
  }
};

// The pattern of a full protocol name such as "Noise_XX_25519_ChaChaPoly_BLAKE2s".
// Any other pattern, DH function, cipher or hash is a protocol error that names it.
NoiseResult<const HandshakePattern*> parse_protocol_name(std::string_view protocol_name);

}  // namespace vhb::noise
