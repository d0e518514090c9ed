/*
 * Checks the BLAKE2s wrapper and the running Noise symmetric state, against digests computed
 * separately or against a second state fed the same input. Each SymmetricState starts with
 * initialize_symmetric and then takes in data or keys; the tests compare its handshake_hash() as
 * hex. Two states agree only if they took the same inputs in the same order, because each step
 * builds on the hash and keys left by the one before.
 */
#include "noise/symmetric_state.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "testing/hex.hpp"

namespace vhb::noise {
namespace {

using testing::bytes_of;
using testing::to_hex;
using Bytes = std::vector<std::uint8_t>;

// Hashes the data as a single part. It uses EXPECT rather than ASSERT because ASSERT needs a
// function that returns void; if hashing fails, the failure is recorded and the caller still gets
// a string.
std::string blake2s_hex(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, kHashLength> out{};
  EXPECT_TRUE(blake2s({data}, out));
  return to_hex(out);
}

TEST(Hash, Blake2sMatchesRfc7693) {
  EXPECT_EQ(blake2s_hex(bytes_of("abc")), "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
  // An empty span pins the digest of zero bytes of input.
  EXPECT_EQ(blake2s_hex({}), "69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9");
}

TEST(Hash, Blake2sOfPartsIsBlake2sOfTheirConcatenation) {
  std::array<std::uint8_t, kHashLength> parts{};
  const Bytes a = bytes_of("ab");
  const Bytes c = bytes_of("c");
  // The empty middle part must add nothing, so "ab", "" and "c" hash like "abc".
  ASSERT_TRUE(blake2s({a, {}, c}, parts));
  EXPECT_EQ(to_hex(parts), blake2s_hex(bytes_of("abc")));
}

// A name of up to 32 bytes becomes the initial hash itself, filled up with zeros; a longer one is
// hashed. The first name has 28 characters and gets four zero bytes, while the last has 33, one
// over the limit.
TEST(SymmetricState, ShortNameIsPaddedAndLongNameHashed) {
  SymmetricState short_name;
  ASSERT_TRUE(short_name.initialize_symmetric("Noise_NN_25519_AESGCM_SHA256"));
  Bytes padded = bytes_of("Noise_NN_25519_AESGCM_SHA256");
  padded.resize(32, 0);
  EXPECT_EQ(to_hex(short_name.handshake_hash()), to_hex(padded));
  EXPECT_FALSE(short_name.has_key());

  // The boundary: exactly 32 bytes are taken unchanged, neither padded nor hashed.
  const std::string exactly_32(32, 'x');
  SymmetricState exact;
  ASSERT_TRUE(exact.initialize_symmetric(exactly_32));
  EXPECT_EQ(to_hex(exact.handshake_hash()), to_hex(bytes_of(exactly_32)));

  SymmetricState long_name;
  ASSERT_TRUE(long_name.initialize_symmetric("Noise_XX_25519_ChaChaPoly_BLAKE2s"));
  EXPECT_EQ(to_hex(long_name.handshake_hash()), blake2s_hex(bytes_of("Noise_XX_25519_ChaChaPoly_BLAKE2s")));
}

TEST(SymmetricState, MixHashChainsTheHash) {
  SymmetricState state;
  ASSERT_TRUE(state.initialize_symmetric("Noise_XX_25519_ChaChaPoly_BLAKE2s"));
  // The old hash is copied before mix_hash replaces it; the new one must be the hash of the old
  // hash followed by the data.
  Bytes expected_input(state.handshake_hash().begin(), state.handshake_hash().end());
  const Bytes data = bytes_of("prologue");
  expected_input.insert(expected_input.end(), data.begin(), data.end());
  ASSERT_TRUE(state.mix_hash(data));
  EXPECT_EQ(to_hex(state.handshake_hash()), blake2s_hex(expected_input));
}

TEST(SymmetricState, EncryptAndHashRoundTripAndFailedDecryptKeepsTheHash) {
  SymmetricState writer;
  SymmetricState reader;
  for (SymmetricState* s : {&writer, &reader}) {
    ASSERT_TRUE(s->initialize_symmetric("Noise_XX_25519_ChaChaPoly_BLAKE2s"));
  }
  // Without a key the plaintext is sent as it is, and still hashed.
  const Bytes clear = bytes_of("clear");
  Bytes out(64);
  auto n = writer.encrypt_and_hash(clear, out);
  ASSERT_TRUE(n);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(*n)), clear);
  auto m = reader.decrypt_and_hash(clear, out);
  ASSERT_TRUE(m);
  EXPECT_EQ(to_hex(writer.handshake_hash()), to_hex(reader.handshake_hash()));

  const Bytes ikm(32, 0x42);
  ASSERT_TRUE(writer.mix_key(ikm));
  ASSERT_TRUE(reader.mix_key(ikm));
  EXPECT_TRUE(writer.has_key());
  const Bytes secret = bytes_of("secret");
  auto sealed_length = writer.encrypt_and_hash(secret, out);
  ASSERT_TRUE(sealed_length);
  // With a key set the output grows by the tag: 6 bytes of "secret" plus the 16-byte ChaChaPoly
  // tag make 22.
  ASSERT_EQ(*sealed_length, secret.size() + kTagLength);
  Bytes sealed(out.begin(), out.begin() + static_cast<long>(*sealed_length));

  const std::string hash_before = to_hex(reader.handshake_hash());
  // Only a copy is altered, because the same reader has to open the genuine ciphertext afterwards.
  // That later success also shows that the refused attempt did not use up a nonce: had it done so,
  // reader and writer would be out of step.
  Bytes tampered = sealed;
  tampered[0] ^= 1;
  Bytes plain(64);
  auto refused = reader.decrypt_and_hash(tampered, plain);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), NoiseError::Kind::Decrypt);
  EXPECT_EQ(to_hex(reader.handshake_hash()), hash_before);

  // In place: the plaintext overwrites the ciphertext it came from.
  auto opened = reader.decrypt_and_hash(sealed, sealed);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(Bytes(sealed.begin(), sealed.begin() + static_cast<long>(*opened)), secret);
  // Both sides hash the ciphertext, so the reader has to take it in before the in-place plaintext
  // destroys it.
  EXPECT_EQ(to_hex(writer.handshake_hash()), to_hex(reader.handshake_hash()));
}

TEST(SymmetricState, MixKeyAndHashChangesBothAndSplitIsDeterministic) {
  SymmetricState a;
  SymmetricState b;
  ASSERT_TRUE(a.initialize_symmetric("Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s"));
  ASSERT_TRUE(b.initialize_symmetric("Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s"));
  const std::string hash_before = to_hex(a.handshake_hash());
  // Only a is split at this point, yet a and b must still yield equal keys after mixing the same
  // psk. An early split must therefore leave the state as it was.
  auto split_before = a.split();
  ASSERT_TRUE(split_before);

  const Bytes psk(32, 0x21);
  ASSERT_TRUE(a.mix_key_and_hash(psk));
  ASSERT_TRUE(b.mix_key_and_hash(psk));
  EXPECT_NE(to_hex(a.handshake_hash()), hash_before);
  EXPECT_TRUE(a.has_key());

  auto split_a = a.split();
  auto split_b = b.split();
  ASSERT_TRUE(split_a && split_b);
  EXPECT_EQ(to_hex(split_a->initiator_to_responder.span()), to_hex(split_b->initiator_to_responder.span()));
  EXPECT_EQ(to_hex(split_a->responder_to_initiator.span()), to_hex(split_b->responder_to_initiator.span()));
  EXPECT_NE(to_hex(split_a->initiator_to_responder.span()), to_hex(split_before->initiator_to_responder.span()));

  // Wiping removes the key but keeps the hash, which still has to equal that of b, which was not
  // wiped.
  a.wipe_keys();
  EXPECT_FALSE(a.has_key());
  EXPECT_EQ(to_hex(a.handshake_hash()), to_hex(b.handshake_hash()));
}

}  // namespace
}  // namespace vhb::noise
