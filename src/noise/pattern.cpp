/*
 * Holds the supported handshakes as constant token tables and finds one from a full protocol name.
 * The tables are built at compile time. The parser splits the name on underscores, matches the
 * second field against the tables, then compares the DH, cipher and hash fields with the one
 * accepted spelling of each. Success yields a pointer to a table, and the first mismatch yields a
 * protocol error quoting the text it refused.
 */
#include "noise/pattern.hpp"

#include <fmt/format.h>

#include <vector>

namespace vhb::noise {
namespace {

// Unused slots keep the zero value, which is Token::E, so token_count alone says where a message
// ends. More than kMaxTokensPerMessage tokens would index past the array, which stops the build
// because the tables are constexpr.
constexpr MessagePattern message(std::initializer_list<Token> tokens) {
  MessagePattern m;
  for (const Token t : tokens) {
    m.tokens[m.token_count++] = t;
  }
  return m;
}

constexpr HandshakePattern make_xx() {
  HandshakePattern p;
  p.name = "XX";
  p.messages[0] = message({Token::E});
  p.messages[1] = message({Token::E, Token::EE, Token::S, Token::ES});
  p.messages[2] = message({Token::S, Token::SE});
  p.message_count = 3;
  p.has_static_keys = true;
  return p;
}

constexpr HandshakePattern make_xxpsk3() {
  HandshakePattern p;
  p.name = "XXpsk3";
  p.messages[0] = message({Token::E});
  p.messages[1] = message({Token::E, Token::EE, Token::S, Token::ES});
  p.messages[2] = message({Token::S, Token::SE, Token::Psk});
  p.message_count = 3;
  p.has_static_keys = true;
  p.has_psk = true;
  return p;
}

constexpr HandshakePattern make_nnpsk0() {
  HandshakePattern p;
  p.name = "NNpsk0";
  // The position of psk is part of the pattern: here it precedes e in the first message, while
  // XXpsk3 ends its third message with it.
  p.messages[0] = message({Token::Psk, Token::E});
  p.messages[1] = message({Token::E, Token::EE});
  p.message_count = 2;
  p.has_psk = true;
  return p;
}

// Static storage keeps the pointers handed out by parse_protocol_name valid for the whole program.
constexpr HandshakePattern kXX = make_xx();
constexpr HandshakePattern kXXpsk3 = make_xxpsk3();
constexpr HandshakePattern kNNpsk0 = make_nnpsk0();

constexpr std::string_view kProtocolPrefix = "Noise";
constexpr std::string_view kDhName = "25519";
constexpr std::string_view kCipherName = "ChaChaPoly";
constexpr std::string_view kHashName = "BLAKE2s";

// The pieces are views into `text` and must not outlive it. Empty fields are kept: "a__b" gives
// "a", "" and "b", and an empty text gives one empty piece.
std::vector<std::string_view> split_on_underscore(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('_', start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

std::string_view token_name(Token token) {
  switch (token) {
    case Token::E: return "e";
    case Token::S: return "s";
    case Token::EE: return "ee";
    case Token::ES: return "es";
    case Token::SE: return "se";
    case Token::SS: return "ss";
    case Token::Psk: return "psk";
  }
  return "?";
}

NoiseResult<const HandshakePattern*> parse_protocol_name(std::string_view protocol_name) {
  const auto parts = split_on_underscore(protocol_name);
  if (parts.size() != 5 || parts[0] != kProtocolPrefix) {
    return NoiseError::protocol(
        fmt::format("malformed protocol name \"{}\": expected Noise_<pattern>_<dh>_<cipher>_<hash>", protocol_name));
  }
  const HandshakePattern* pattern = nullptr;
  for (const HandshakePattern* known : {&kXX, &kXXpsk3, &kNNpsk0}) {
    if (parts[1] == known->name) {
      pattern = known;
    }
  }
  if (pattern == nullptr) {
    return NoiseError::protocol(
        fmt::format("unsupported handshake pattern \"{}\" in \"{}\": supported are XX, XXpsk3 and NNpsk0", parts[1],
                    protocol_name));
  }
  if (parts[2] != kDhName) {
    return NoiseError::protocol(fmt::format("unsupported DH function \"{}\" in \"{}\": only {} is supported", parts[2],
                                            protocol_name, kDhName));
  }
  if (parts[3] != kCipherName) {
    return NoiseError::protocol(
        fmt::format("unsupported cipher \"{}\" in \"{}\": only {} is supported", parts[3], protocol_name, kCipherName));
  }
  if (parts[4] != kHashName) {
    return NoiseError::protocol(
        fmt::format("unsupported hash \"{}\" in \"{}\": only {} is supported", parts[4], protocol_name, kHashName));
  }
  return pattern;
}

}  // namespace vhb::noise
