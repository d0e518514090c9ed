/*
 * Pins how session ids, stream keys, stream prologues and stream roots are derived, by rebuilding
 * the expected bytes from labels and inputs and comparing. The first three tests use fixed inputs
 * and need no handshake. The last runs a whole Noise XX exchange in memory and checks that both
 * ends reach one root and one id. A changed label, input order or length fails here, where in use
 * it would leave two peers with different keys.
 */
#include "session/stream_keys.hpp"

#include <gtest/gtest.h>

#include "crypto/blake3.hpp"
#include "wire/constants.hpp"

namespace vhb::session {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(StreamKeysTest, SessionIdIsTheFirstHalfOfTheDerivation) {
  const std::vector<std::uint8_t> hash(32, 0x42);
  const auto full = crypto::blake3_derive_key(wire::kSessionIdLabel, hash);
  const SessionId id = derive_session_id(hash);
  // The comparison runs over the id's length, so it checks the id as a prefix of the longer
  // derivation and ignores the rest.
  EXPECT_TRUE(std::equal(id.begin(), id.end(), full.begin()));
  EXPECT_NE(derive_session_id(std::vector<std::uint8_t>(32, 0x43)), id);
}

TEST(StreamKeysTest, StreamKeyBindsRootAndId) {
  const std::vector<std::uint8_t> root(32, 7), other_root(32, 8);
  StreamId a{}, b{};
  // The ids differ in this one byte, so unequal keys below show that the id takes part in the
  // derivation.
  a[0] = 1;
  b[0] = 2;
  const auto key = derive_stream_key(root, a);
  // The key material is the root followed by the id, nothing else.
  std::vector<std::uint8_t> material(root);
  material.insert(material.end(), a.begin(), a.end());
  const auto expected = crypto::blake3_derive_key(wire::kStreamLabel, material);
  EXPECT_TRUE(std::equal(key.begin(), key.end(), expected.begin()));
  const auto key_b = derive_stream_key(root, b);
  const auto key_other = derive_stream_key(other_root, a);
  EXPECT_FALSE(std::equal(key.begin(), key.end(), key_b.begin()));
  EXPECT_FALSE(std::equal(key.begin(), key.end(), key_other.begin()));
}

TEST(StreamKeysTest, PrologueIsTheStreamLabelThenTheSessionId) {
  SessionId sid{};
  // The bytes 0, 3, 6 and so on up to 45 are all distinct, so a shifted or reordered id can't
  // pass.
  for (std::size_t i = 0; i < sid.size(); ++i) sid[i] = static_cast<std::uint8_t>(i * 3);
  const auto prologue = stream_prologue(sid);
  // 13 label bytes and 16 id bytes make 29. A fatal check, because the lines below step 13 bytes
  // into the prologue.
  ASSERT_EQ(prologue.size(), 29u);
  EXPECT_EQ(std::vector<std::uint8_t>(prologue.begin(), prologue.begin() + 13), bytes_of(wire::kStreamLabel));
  EXPECT_TRUE(std::equal(sid.begin(), sid.end(), prologue.begin() + 13));
}

// Both ends of one XX handshake derive the same id and root; another handshake differs.
TEST(StreamKeysTest, BothEndsOfAHandshakeDeriveTheSameValues) {
  // Makes new static keys on each call and returns the id and root. The checks inside are EXPECT,
  // since ASSERT can't leave a lambda that returns a value.
  auto run_handshake = [] {
    auto ik = noise::PrivateKey::generate();
    auto rk = noise::PrivateKey::generate();
    const std::vector<std::uint8_t> prologue = bytes_of(wire::kSessionPrologue);
    auto i = noise::HandshakeState::create({.protocol_name = "Noise_XX_25519_ChaChaPoly_BLAKE2s",
                                            .role = noise::Role::Initiator,
                                            .prologue = prologue,
                                            .local_static_key = &*ik});
    auto r = noise::HandshakeState::create({.protocol_name = "Noise_XX_25519_ChaChaPoly_BLAKE2s",
                                            .role = noise::Role::Responder,
                                            .prologue = prologue,
                                            .local_static_key = &*rk});
    // The initiator writes messages 0 and 2, the responder message 1; the handshake hash and the
    // split keys are final only after the third.
    for (int n = 0; n < 3; ++n) {
      auto& w = n % 2 == 0 ? *i : *r;
      auto& rd = n % 2 == 0 ? *r : *i;
      auto m = w.write_message({});
      EXPECT_TRUE(rd.read_message(*m));
    }
    const auto ih = i->handshake_hash();
    const auto rh = r->handshake_hash();
    auto i_root = derive_stream_root(*i, ih);
    auto r_root = derive_stream_root(*r, rh);
    EXPECT_TRUE(i_root && r_root);
    EXPECT_EQ(i_root->size(), 32u);
    EXPECT_TRUE(std::equal(i_root->begin(), i_root->end(), r_root->begin()));
    EXPECT_EQ(derive_session_id(ih), derive_session_id(rh));
    // The root's material: both split keys, then the hash.
    auto keys = i->split_keys();
    // The order follows the roles, not each end's own send and receive keys; otherwise the two
    // ends would hash different material.
    std::vector<std::uint8_t> material(keys->initiator_to_responder.begin(), keys->initiator_to_responder.end());
    material.insert(material.end(), keys->responder_to_initiator.begin(), keys->responder_to_initiator.end());
    material.insert(material.end(), ih.begin(), ih.end());
    const auto expected = crypto::blake3_derive_key(wire::kStreamRootLabel, material);
    EXPECT_TRUE(std::equal(i_root->begin(), i_root->end(), expected.begin()));
    // Splitting with the keys kept gives the same root from them.
    auto split = i->split_with_keys();
    EXPECT_TRUE(split);
    if (split) {
      const auto root = derive_stream_root(split->keys, ih);
      EXPECT_TRUE(std::ranges::equal(root.span(), i_root->span()));
    }
    return std::pair(derive_session_id(ih), std::vector<std::uint8_t>(i_root->begin(), i_root->end()));
  };
  const auto first = run_handshake();
  const auto second = run_handshake();
  EXPECT_NE(first.first, second.first);
  EXPECT_NE(first.second, second.second);
}

}  // namespace
}  // namespace vhb::session
