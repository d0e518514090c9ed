/*
 * Checks how protocol names are parsed into handshake patterns: which names are accepted, what the
 * resulting pattern holds, and the exact error text for refused names. Both tests run a table of
 * cases through parse_protocol_name. Accepted patterns are compared as text through tokens_text;
 * refused names are also handed to HandshakeState::create, which must give the same error.
 */
#include "noise/pattern.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "noise/handshake_state.hpp"

namespace vhb::noise {
namespace {

// Joins the tokens of a message with ", " and the messages with " / ", so that a whole pattern
// compares as one string: messages {e} and {e, ee} become "e / e, ee". A separator is added only
// when text already stands before it.
std::string tokens_text(const HandshakePattern& pattern) {
  std::string text;
  for (const MessagePattern& message : pattern.view()) {
    if (!text.empty()) text += " / ";
    std::string line;
    for (const Token token : message.view()) {
      if (!line.empty()) line += ", ";
      line += token_name(token);
    }
    text += line;
  }
  return text;
}

TEST(ProtocolName, TheThreeKnownNamesParse) {
  struct Case {
    const char* name;
    const char* pattern;
    const char* tokens;
    bool statics;
    bool psk;
  };
  const std::vector<Case> cases = {
      {"Noise_XX_25519_ChaChaPoly_BLAKE2s", "XX", "e / e, ee, s, es / s, se", true, false},
      {"Noise_XXpsk3_25519_ChaChaPoly_BLAKE2s", "XXpsk3", "e / e, ee, s, es / s, se, psk", true, true},
      {"Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s", "NNpsk0", "psk, e / e, ee", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pattern = parse_protocol_name(c.name);
    // ASSERT ends the whole test at the first refused name, because the lines below dereference
    // the result; a failed EXPECT lets the remaining cases run.
    ASSERT_TRUE(pattern) << pattern.error().display();
    EXPECT_EQ((*pattern)->name, c.pattern);
    EXPECT_EQ(tokens_text(**pattern), c.tokens);
    EXPECT_EQ((*pattern)->has_static_keys, c.statics);
    EXPECT_EQ((*pattern)->has_psk, c.psk);
  }
}

// Names must match exactly: "xx" is refused although "XX" is known, and "XXpsk0" although "XXpsk3"
// is. A trailing underscore makes the whole name malformed, not its hash unsupported.
TEST(ProtocolName, OtherNamesAreRefusedNamingWhatIsUnsupported) {
  struct Case {
    const char* name;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"Noise_IK_25519_ChaChaPoly_BLAKE2s",
       "unsupported handshake pattern \"IK\" in \"Noise_IK_25519_ChaChaPoly_BLAKE2s\": supported are XX, XXpsk3 and "
       "NNpsk0"},
      {"Noise_XXpsk0_25519_ChaChaPoly_BLAKE2s",
       "unsupported handshake pattern \"XXpsk0\" in \"Noise_XXpsk0_25519_ChaChaPoly_BLAKE2s\": supported are XX, "
       "XXpsk3 and NNpsk0"},
      {"Noise_NN_25519_ChaChaPoly_BLAKE2s",
       "unsupported handshake pattern \"NN\" in \"Noise_NN_25519_ChaChaPoly_BLAKE2s\": supported are XX, XXpsk3 and "
       "NNpsk0"},
      {"Noise_xx_25519_ChaChaPoly_BLAKE2s",
       "unsupported handshake pattern \"xx\" in \"Noise_xx_25519_ChaChaPoly_BLAKE2s\": supported are XX, XXpsk3 and "
       "NNpsk0"},
      {"Noise_XX_448_ChaChaPoly_BLAKE2s",
       "unsupported DH function \"448\" in \"Noise_XX_448_ChaChaPoly_BLAKE2s\": only 25519 is supported"},
      {"Noise_XX_25519_AESGCM_BLAKE2s",
       "unsupported cipher \"AESGCM\" in \"Noise_XX_25519_AESGCM_BLAKE2s\": only ChaChaPoly is supported"},
      {"Noise_XX_25519_ChaChaPoly_SHA256",
       "unsupported hash \"SHA256\" in \"Noise_XX_25519_ChaChaPoly_SHA256\": only BLAKE2s is supported"},
      {"Noise_XX_25519_ChaChaPoly",
       "malformed protocol name \"Noise_XX_25519_ChaChaPoly\": expected Noise_<pattern>_<dh>_<cipher>_<hash>"},
      {"Noise_XX_25519_ChaChaPoly_BLAKE2s_",
       "malformed protocol name \"Noise_XX_25519_ChaChaPoly_BLAKE2s_\": expected "
       "Noise_<pattern>_<dh>_<cipher>_<hash>"},
      {"NoisePSK_XX_25519_ChaChaPoly_BLAKE2s",
       "malformed protocol name \"NoisePSK_XX_25519_ChaChaPoly_BLAKE2s\": expected "
       "Noise_<pattern>_<dh>_<cipher>_<hash>"},
      {"", "malformed protocol name \"\": expected Noise_<pattern>_<dh>_<cipher>_<hash>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pattern = parse_protocol_name(c.name);
    ASSERT_FALSE(pattern);
    EXPECT_EQ(pattern.error().kind(), NoiseError::Kind::Protocol);
    EXPECT_EQ(pattern.error().display(), c.text);
    // The fmt formatter has to print the same text as display().
    EXPECT_EQ(fmt::format("{}", pattern.error()), c.text);

    // Building a handshake state refuses the same way.
    const std::vector<std::uint8_t> key(32, 1);
    auto state = HandshakeState::create({.protocol_name = c.name, .local_static_private = key, .psk = key});
    ASSERT_FALSE(state);
    // Compares the error values, not just their texts. The config supplies both a static key and a
    // psk, so a missing key cannot be the reason for the refusal.
    EXPECT_EQ(state.error(), pattern.error());
  }
}

}  // namespace
}  // namespace vhb::noise
