/*
 * Checks the token functions from text to file: parsing and printing hex, making new tokens,
 * deriving the proof key, computing proofs and writing the token file. Most checks compare one
 * function with another or with the BLAKE3 call it should equal, so no fixed digest is written
 * down here.
 */
#include "ipc/token.hpp"

#include <gtest/gtest.h>

#include <string>

#include "crypto/blake3.hpp"
#include "testing/temp_dir.hpp"
#include "wire/constants.hpp"

namespace vhb::ipc {
namespace {

TEST(AgentToken, ParsesExactly64HexDigitsOfEitherCase) {
  const std::string lower(64, 'a');
  struct Case {
    std::string text;
    bool accepted;
  };
  // Lengths 63, 64 and 65 surround the one accepted size. The mixed entry is 22 digits plus 42
  // zeros, again 64, and the entries ending in "g" and a space have the right length but a wrong
  // last character.
  const Case cases[] = {
      {lower, true},
      {std::string(64, 'F'), true},
      {"0123456789abcdefABCDEF" + std::string(42, '0'), true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + "g", false},
      {std::string(63, 'a') + " ", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_agent_token(c.text).has_value(), c.accepted) << c.text;
  const auto mixed = parse_agent_token("00ff7A" + std::string(58, '0'));
  ASSERT_TRUE(mixed);
  EXPECT_EQ((*mixed)[0], 0x00);
  EXPECT_EQ((*mixed)[1], 0xff);
  EXPECT_EQ((*mixed)[2], 0x7a);
  // Printing gives lower case, so the "A" that went in comes back as "a".
  EXPECT_EQ(hex_lower(*mixed), "00ff7a" + std::string(58, '0'));
}

TEST(AgentToken, NewTokensAre64LowerCaseHexDigitsAndDiffer) {
  const std::string a = new_agent_token();
  const std::string b = new_agent_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two equal draws of 32 random bytes are too unlikely to make this test fail by chance.
  EXPECT_NE(a, b);
}

TEST(AgentToken, TheKeyIgnoresWhiteSpaceAroundTheTokenAndIsTheDerivedKeyOfItsText) {
  const std::string token = new_agent_token();
  const auto key = derive_ipc_key(token);
  // U+2003 is an em space, three bytes in UTF-8, so trimming must know more than the ASCII white
  // space.
  for (const std::string& spelled : {" " + token, token + "\r\n", "\t" + token + "\n", token + "\u2003"})
    EXPECT_EQ(std::memcmp(derive_ipc_key(spelled).data(), key.data(), 32), 0) << spelled;
  // The key comes from the 64 characters of the text, not from the 32 bytes they spell.
  const auto expected = crypto::blake3_derive_key(
      wire::kIpcProofKeyContext, std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
  EXPECT_EQ(std::memcmp(expected.data(), key.data(), 32), 0);
}

TEST(AgentToken, ProofsDependOnTheLabelAndTheOrderOfTheNonces) {
  const auto key = derive_ipc_key(new_agent_token());
  IpcValue a{};
  IpcValue b{};
  // The two nonces must differ, or swapping them would change nothing.
  a.fill(1);
  b.fill(2);
  const auto server = ipc_proof(key, wire::kIpcServerProofLabel, a, b);
  EXPECT_NE(server, ipc_proof(key, wire::kIpcClientProofLabel, a, b));
  EXPECT_NE(server, ipc_proof(key, wire::kIpcServerProofLabel, b, a));
  EXPECT_EQ(server, ipc_proof(key, wire::kIpcServerProofLabel, a, b));
}

TEST(AgentToken, TheFileIsOwnerOnlyWithNoLineEndAndNoTemporaryLeft) {
  testing::TempDir dir;
  const auto data_dir = dir / "data";
  const std::string token = new_agent_token();
  ASSERT_TRUE(write_token_file(data_dir, token));
  // Comparing the whole content also shows that no line end was added.
  EXPECT_EQ(testing::read_file(data_dir / "agent.token"), token);
  EXPECT_EQ(testing::file_mode(data_dir / "agent.token"), 0600u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(data_dir)) ++entries;
  // A leftover temporary file would be counted as a second entry.
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace vhb::ipc
