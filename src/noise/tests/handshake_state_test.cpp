/*
 * Plays both ends of a Noise handshake in one process, handing each message written by one
 * HandshakeState straight to the other. Most tests build the two ends from one set of random keys
 * with make_sides, and either let run_handshake carry them to the end or step through the messages
 * by hand to break one. As the keys differ from run to run, results are checked between the two
 * sides, not against stored vectors. Refusals are checked by error kind, by text or by both, and
 * several tests then reuse the same state to show whether it survived. Split keys have to be read
 * before split(), which can be done once.
 */
#include "noise/handshake_state.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/random.hpp"
#include "testing/hex.hpp"
#include "noise/tests/random_key.hpp"

namespace vhb::noise {
namespace {

using test::random_key;
using testing::bytes_of;
using testing::from_hex;
using testing::to_hex;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kXX = "Noise_XX_25519_ChaChaPoly_BLAKE2s";
constexpr const char* kXXpsk3 = "Noise_XXpsk3_25519_ChaChaPoly_BLAKE2s";
constexpr const char* kNNpsk0 = "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s";

// The parameter is a string_view, so this compares characters. With two const char* it would
// compare addresses.
bool uses_statics(std::string_view protocol) { return protocol != kNNpsk0; }
bool uses_psk(std::string_view protocol) { return protocol != kXX; }

struct Sides {
  HandshakeState initiator;
  HandshakeState responder;
};

// Each default-built Keys gets new random keys. Tests copy one or overwrite a member to make the
// two sides disagree in exactly one thing.
struct Keys {
  Bytes initiator_static = random_key();
  Bytes responder_static = random_key();
  Bytes initiator_psk = random_key();
  // Copies the member above, so it must stay declared after it. Changing initiator_psk later does
  // not change this one.
  Bytes responder_psk = initiator_psk;
  Bytes prologue = bytes_of("vhb noise test");
};

// Builds both ends of one protocol from the same Keys. Keys that the pattern has no use for are
// passed empty, because create() refuses a static key or psk the pattern does not take.
Sides make_sides(std::string_view protocol, const Keys& keys) {
  const bool statics = uses_statics(protocol);
  const bool psk = uses_psk(protocol);
  auto initiator = HandshakeState::create({.protocol_name = protocol,
                                           .role = Role::Initiator,
                                           .prologue = keys.prologue,
                                           .local_static_private = statics ? keys.initiator_static : Bytes{},
                                           .psk = psk ? keys.initiator_psk : Bytes{}});
  auto responder = HandshakeState::create({.protocol_name = protocol,
                                           .role = Role::Responder,
                                           .prologue = keys.prologue,
                                           .local_static_private = statics ? keys.responder_static : Bytes{},
                                           .psk = psk ? keys.responder_psk : Bytes{}});
  EXPECT_TRUE(initiator) << initiator.error().display();
  EXPECT_TRUE(responder) << responder.error().display();
  return Sides{std::move(*initiator), std::move(*responder)};
}

// Runs every message with a payload naming it; fails the test on any refusal.
void run_handshake(Sides& sides) {
  // A failed ASSERT only leaves this helper, not the test that called it. Callers therefore follow
  // up with ASSERT_FALSE(HasFatalFailure()) before they use the sides.
  std::size_t index = 0;
  while (!sides.initiator.is_finished()) {
    // The initiator writes the even messages and the responder the odd ones. XX runs 0, 1, 2, so
    // the initiator also writes the last one; NNpsk0 stops after 0 and 1.
    HandshakeState& writer = index % 2 == 0 ? sides.initiator : sides.responder;
    HandshakeState& reader = index % 2 == 0 ? sides.responder : sides.initiator;
    ASSERT_TRUE(writer.is_write_turn());
    ASSERT_FALSE(reader.is_write_turn());
    const Bytes payload = bytes_of("payload " + std::to_string(index));
    auto message = writer.write_message(payload);
    ASSERT_TRUE(message) << message.error().display();
    auto received = reader.read_message(*message);
    ASSERT_TRUE(received) << received.error().display();
    EXPECT_EQ(*received, payload);
    ++index;
  }
  // The loop watches the initiator only, so this checks that the responder came to its end with
  // the same message.
  EXPECT_TRUE(sides.responder.is_finished());
}

// Derives the public key from the private one, giving an expected value that does not pass through
// the handshake.
Bytes public_of(const Bytes& private_key) {
  auto key = PrivateKey::from_bytes(private_key);
  EXPECT_TRUE(key);
  const PublicKey& pub = key->public_key();
  return Bytes(pub.begin(), pub.end());
}

class EveryPattern : public ::testing::TestWithParam<const char*> {};

// The test name is the pattern part of the protocol name: in "Noise_XX_25519_ChaChaPoly_BLAKE2s"
// the underscore after the pattern is at 8, so 8 - 6 = 2 characters, "XX", are kept.
INSTANTIATE_TEST_SUITE_P(Patterns, EveryPattern, ::testing::Values(kXX, kXXpsk3, kNNpsk0), [](const auto& info) {
  std::string name = info.param;
  return name.substr(6, name.find('_', 6) - 6);
});

TEST_P(EveryPattern, BothSidesAgreeAndTransportWorksBothWays) {
  const Keys keys;
  Sides sides = make_sides(GetParam(), keys);
  run_handshake(sides);
  ASSERT_FALSE(HasFatalFailure());

  EXPECT_EQ(to_hex(sides.initiator.handshake_hash()), to_hex(sides.responder.handshake_hash()));
  if (uses_statics(GetParam())) {
    ASSERT_TRUE(sides.initiator.remote_static());
    ASSERT_TRUE(sides.responder.remote_static());
    // Each side must have learned the other's static key, so the expected values are crossed.
    EXPECT_EQ(to_hex(*sides.initiator.remote_static()), to_hex(public_of(keys.responder_static)));
    EXPECT_EQ(to_hex(*sides.responder.remote_static()), to_hex(public_of(keys.initiator_static)));
  } else {
    EXPECT_FALSE(sides.initiator.remote_static());
    EXPECT_FALSE(sides.responder.remote_static());
  }

  // Read before split() below, since the keys are no longer given out after it. Both sides name
  // the keys by direction, not by send and receive, so they can be compared directly.
  auto initiator_keys = sides.initiator.split_keys();
  auto responder_keys = sides.responder.split_keys();
  ASSERT_TRUE(initiator_keys && responder_keys);
  EXPECT_EQ(to_hex(initiator_keys->initiator_to_responder.span()),
            to_hex(responder_keys->initiator_to_responder.span()));
  EXPECT_EQ(to_hex(initiator_keys->responder_to_initiator.span()),
            to_hex(responder_keys->responder_to_initiator.span()));
  // The directions need different keys: both ciphers start counting at the same nonce, and one
  // shared key would encrypt two messages with the same key stream.
  EXPECT_NE(to_hex(initiator_keys->initiator_to_responder.span()),
            to_hex(initiator_keys->responder_to_initiator.span()));

  // The hash has to outlive the split, so that a caller can still bind something to this session
  // afterwards.
  const std::string hash_before = to_hex(sides.initiator.handshake_hash());
  auto initiator = sides.initiator.split();
  auto responder = sides.responder.split();
  ASSERT_TRUE(initiator && responder);
  EXPECT_EQ(to_hex(sides.initiator.handshake_hash()), hash_before);

  // The initiator sends with the first key of the split.
  CipherState first_key;
  first_key.initialize_key(initiator_keys->initiator_to_responder.span());
  const Bytes ping = bytes_of("ping");
  // Both ciphers are used here for the first time, so they are at the same nonce and the outputs
  // must be equal byte for byte. An extra encryption on either one before this would break the
  // comparison.
  auto sealed = initiator->send.encrypt_with_ad({}, ping);
  auto expected = first_key.encrypt_with_ad({}, ping);
  ASSERT_TRUE(sealed && expected);
  EXPECT_EQ(*sealed, *expected);
  auto opened = responder->receive.decrypt_with_ad({}, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, ping);

  // The other direction uses the second key and its own nonce count, so the ping before it has no
  // effect on it.
  const Bytes pong = bytes_of("pong");
  auto reply = responder->send.encrypt_with_ad({}, pong);
  ASSERT_TRUE(reply);
  auto reply_opened = initiator->receive.decrypt_with_ad({}, *reply);
  ASSERT_TRUE(reply_opened);
  EXPECT_EQ(*reply_opened, pong);

  // Split is once only.
  auto again = sides.initiator.split();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), NoiseError::Kind::Protocol);
  // split() closes this way to the keys as well, so raw keys cannot be fetched once the ciphers
  // have been handed out.
  auto keys_again = sides.initiator.split_keys();
  ASSERT_FALSE(keys_again);
  EXPECT_EQ(keys_again.error().kind(), NoiseError::Kind::Protocol);
}

TEST_P(EveryPattern, PrologueMismatchIsRefused) {
  const Keys keys;
  Sides sides = make_sides(GetParam(), keys);
  // Copies every key, so the prologue is the only difference. With new keys a wrong psk would
  // cause the same Decrypt error and the test would prove nothing about the prologue.
  Keys other = keys;
  other.prologue = bytes_of("another prologue");
  Sides mismatched = make_sides(GetParam(), other);

  // The first encrypted payload fails. With a psk modifier the ephemeral
  // key already keys the cipher, so that is message 1; with XX message 1 is
  // in the clear and message 2 fails.
  auto m1 = sides.initiator.write_message({});
  ASSERT_TRUE(m1);
  auto r1 = mismatched.responder.read_message(*m1);
  if (uses_psk(GetParam())) {
    ASSERT_FALSE(r1);
    EXPECT_EQ(r1.error().kind(), NoiseError::Kind::Decrypt);
    return;
  }
  // XX message 1 carries no tag, so the responder cannot notice the difference yet and has to
  // accept it.
  ASSERT_TRUE(r1) << r1.error().display();
  auto m2 = mismatched.responder.write_message({});
  ASSERT_TRUE(m2);
  // Message 2 is the first with encrypted parts. Their tags cover the handshake hash, which
  // differs between the sides, so decryption fails.
  auto r2 = sides.initiator.read_message(*m2);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().kind(), NoiseError::Kind::Decrypt);
}

TEST_P(EveryPattern, FirstMessageAtTheLengthLimit) {
  const Keys keys;
  Sides sides = make_sides(GetParam(), keys);
  // Message 1 is e (32 bytes), plus the payload's tag when a psk modifier
  // has keyed the cipher by then.
  const std::size_t overhead = uses_psk(GetParam()) ? 32 + kTagLength : 32;
  const std::size_t largest = kMaxMessageLength - overhead;

  // One byte more than fits, which makes a message of 65536 bytes in each pattern and so the same
  // error text for all.
  auto refused = sides.initiator.write_message(Bytes(largest + 1, 0x11));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), NoiseError::Kind::Protocol);
  EXPECT_EQ(refused.error().display(), "handshake message too long: 65536 bytes, the limit is 65535");

  // The refusal changed nothing: the largest payload still goes through.
  const Bytes payload(largest, 0x22);
  auto message = sides.initiator.write_message(payload);
  ASSERT_TRUE(message) << message.error().display();
  EXPECT_EQ(message->size(), kMaxMessageLength);

  // The extra byte takes a genuine message to 65536. The kind is Protocol, not Decrypt: the length
  // is refused before any decryption is tried.
  auto too_long = Bytes(*message);
  too_long.push_back(0);
  auto refused_read = sides.responder.read_message(too_long);
  ASSERT_FALSE(refused_read);
  EXPECT_EQ(refused_read.error().kind(), NoiseError::Kind::Protocol);
  EXPECT_EQ(refused_read.error().display(), "handshake message too long: 65536 bytes, the limit is 65535");

  // The refused read left the responder as it was, so the genuine message is still accepted.
  auto received = sides.responder.read_message(*message);
  ASSERT_TRUE(received) << received.error().display();
  EXPECT_EQ(*received, payload);
}

TEST_P(EveryPattern, ShortMessageIsRefusedWithoutHarm) {
  const Keys keys;
  Sides sides = make_sides(GetParam(), keys);
  // With an empty payload the message has its minimum length: 32 bytes for XX, 48 with a psk. One
  // byte less is therefore too short for the pattern, for example "31 bytes, at least 32
  // expected".
  auto message = sides.initiator.write_message({});
  ASSERT_TRUE(message);
  auto refused = sides.responder.read_message(std::span(*message).first(message->size() - 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), NoiseError::Kind::Protocol);
  EXPECT_EQ(refused.error().display(), fmt::format("handshake message too short: {} bytes, at least {} expected",
                                                   message->size() - 1, message->size()));
  // A message that is too short is turned down before it changes the state, so the full one can
  // still be read. This differs from a failed decryption, which ends the handshake.
  auto received = sides.responder.read_message(*message);
  ASSERT_TRUE(received) << received.error().display();
}

TEST_P(EveryPattern, OutOfTurnAndAfterTheEndAreRefused) {
  const Keys keys;
  Sides sides = make_sides(GetParam(), keys);
  const std::string out_of_turn_write = "handshake message out of turn: the next message is the peer's";
  const std::string out_of_turn_read = "handshake message out of turn: the next message is ours to write";

  auto early_write = sides.responder.write_message({});
  ASSERT_FALSE(early_write);
  EXPECT_EQ(early_write.error().display(), out_of_turn_write);
  // 64 bytes are more than the minimum first message of each pattern, so the refusal cannot be put
  // down to the length.
  auto early_read = sides.initiator.read_message(Bytes(64, 0));
  ASSERT_FALSE(early_read);
  EXPECT_EQ(early_read.error().display(), out_of_turn_read);
  auto early_split = sides.initiator.split();
  ASSERT_FALSE(early_split);
  EXPECT_EQ(early_split.error().display(), "handshake not finished");

  // The same two states now run to the end, which shows that the three refused calls above did no
  // damage.
  run_handshake(sides);
  ASSERT_FALSE(HasFatalFailure());
  // Once finished, a side refuses both calls with the same text, whoever's turn would have come
  // next.
  for (HandshakeState* side : {&sides.initiator, &sides.responder}) {
    auto write = side->write_message({});
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().kind(), NoiseError::Kind::Protocol);
    EXPECT_EQ(write.error().display(), "handshake already finished");
    auto read = side->read_message(Bytes(64, 0));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), "handshake already finished");
  }
}

TEST_P(EveryPattern, TamperedMessageIsRefusedAndEndsTheHandshake) {
  const Keys keys;
  Sides sides = make_sides(GetParam(), keys);
  // Message 1 must go through untouched, so that the failure below can only come from the change
  // to message 2.
  auto m1 = sides.initiator.write_message(bytes_of("one"));
  ASSERT_TRUE(m1);
  ASSERT_TRUE(sides.responder.read_message(*m1));
  auto m2 = sides.responder.write_message(bytes_of("two"));
  ASSERT_TRUE(m2);
  // Works on a copy, as the genuine message is needed again further down.
  Bytes tampered = *m2;
  tampered.back() ^= 0x01;  // inside the payload's tag
  auto refused = sides.initiator.read_message(tampered);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), NoiseError::Kind::Decrypt);
  EXPECT_EQ(refused.error().display(), kDecryptFailedText);

  // A failed handshake stays failed, even for the genuine message.
  auto genuine = sides.initiator.read_message(*m2);
  ASSERT_FALSE(genuine);
  EXPECT_EQ(genuine.error().kind(), NoiseError::Kind::Protocol);
  EXPECT_EQ(genuine.error().display(), "handshake failed earlier and cannot continue");
  // No keys may come out of a handshake that failed.
  auto split = sides.initiator.split_keys();
  ASSERT_FALSE(split);
}

TEST(HandshakeState, TamperedStaticKeyIsRefusedAsDecryptError) {
  const Keys keys;
  Sides sides = make_sides(kXX, keys);
  auto m1 = sides.initiator.write_message({});
  ASSERT_TRUE(m1);
  ASSERT_TRUE(sides.responder.read_message(*m1));
  auto m2 = sides.responder.write_message({});
  ASSERT_TRUE(m2);
  Bytes tampered = *m2;
  // XX message 2 is the ephemeral key in bytes 0 to 31, the encrypted static key with its tag in
  // 32 to 79, then the payload's tag. Offset 37 is the sixth byte of the encrypted static key.
  tampered[32 + 5] ^= 0x40;  // inside the encrypted static key
  auto refused = sides.initiator.read_message(tampered);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), NoiseError::Kind::Decrypt);
  // A static key whose tag did not verify must not be shown to the caller as the peer's identity.
  EXPECT_FALSE(sides.initiator.remote_static());
}

TEST(HandshakeState, WrongPskIsRefused) {
  struct Case {
    const char* protocol;
    std::size_t failing_message;  // 0-based index of the message the responder or initiator fails to read
  };
  // XXpsk3 mixes the key in with message 3, NNpsk0 before message 1.
  for (const Case c : {Case{kXXpsk3, 2}, Case{kNNpsk0, 0}}) {
    SCOPED_TRACE(c.protocol);
    Keys keys;
    // Replaces the copy made by Keys, so from here on the two sides hold different pre-shared
    // keys.
    keys.responder_psk = random_key();
    Sides sides = make_sides(c.protocol, keys);
    std::size_t index = 0;
    // Leaves through the break at the expected failure, or through an ASSERT if a message fails
    // too early or is accepted too late.
    while (true) {
      HandshakeState& writer = index % 2 == 0 ? sides.initiator : sides.responder;
      HandshakeState& reader = index % 2 == 0 ? sides.responder : sides.initiator;
      auto message = writer.write_message(bytes_of("hello"));
      ASSERT_TRUE(message) << message.error().display();
      auto received = reader.read_message(*message);
      // For XXpsk3 messages 0 and 1 must still succeed, as the key is not mixed in yet, and the
      // responder fails on 2. For NNpsk0 the first message fails at once.
      if (index < c.failing_message) {
        ASSERT_TRUE(received) << received.error().display();
        ++index;
        continue;
      }
      ASSERT_FALSE(received);
      EXPECT_EQ(received.error().kind(), NoiseError::Kind::Decrypt);
      // For XXpsk3 this was the last message, so the reader must not count itself as finished just
      // because it arrived.
      EXPECT_FALSE(reader.is_finished());
      break;
    }
  }
}

TEST(HandshakeState, LowOrderRemoteEphemeralIsACryptoError) {
  struct Case {
    const char* name;
    Bytes point;
  };
  // With each of these points X25519 gives an all-zero result whatever the private key is, so the
  // shared secret would not depend on either side's key.
  const std::vector<Case> cases = {
      {"all zeros", Bytes(32, 0)},
      {"one", from_hex("0100000000000000000000000000000000000000000000000000000000000000")},
      {"point of order 8", from_hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Keys keys;

    // The responder takes the point from message 1 and fails at ee when it writes message 2.
    Sides sides = make_sides(kXX, keys);
    // The bare 32 bytes are a complete XX message 1 with an empty payload. No DH happens while it
    // is read, so the point is accepted at this stage.
    auto accepted = sides.responder.read_message(c.point);
    ASSERT_TRUE(accepted) << accepted.error().display();
    auto refused = sides.responder.write_message({});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), NoiseError::Kind::Crypto);
    EXPECT_EQ(refused.error().display(), kLowOrderPointText);

    // The initiator finds the point in message 2 and fails at ee while reading it.
    Sides other = make_sides(kXX, keys);
    auto m1 = other.initiator.write_message({});
    ASSERT_TRUE(m1);
    ASSERT_TRUE(other.responder.read_message(*m1));
    auto m2 = other.responder.write_message({});
    ASSERT_TRUE(m2);
    Bytes forged = *m2;
    // The ephemeral key is the first 32 bytes of message 2, in the clear, so it can be overwritten
    // without touching the encrypted parts.
    std::copy(c.point.begin(), c.point.end(), forged.begin());
    auto refused_read = other.initiator.read_message(forged);
    ASSERT_FALSE(refused_read);
    // Crypto and not Decrypt: ee comes before the encrypted static key in message 2, so the DH is
    // refused before a tag is checked.
    EXPECT_EQ(refused_read.error().kind(), NoiseError::Kind::Crypto);
    EXPECT_EQ(refused_read.error().display(), kLowOrderPointText);
  }
}

TEST(HandshakeState, DiffieHellmanRefusesAllZeroPublicKey) {
  auto local = PrivateKey::generate();
  ASSERT_TRUE(local);
  const PublicKey zero{};
  crypto::SecretArray<32> shared;
  // A non-zero start value makes the last check meaningful: the zero found there must have been
  // written by the refused call.
  shared[0] = 0xff;
  auto refused = diffie_hellman(*local, zero, shared.span());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), NoiseError::Kind::Crypto);
  EXPECT_EQ(refused.error().display(), kLowOrderPointText);
  EXPECT_EQ(shared[0], 0);
}

// Each DH of a key takes the remote key it is given, whichever remote came
// before it on this thread and whichever thread the key's last DH ran on.
TEST(HandshakeState, DiffieHellmanTakesEachRemoteInTurnOnAnyThread) {
  std::vector<PrivateKey> keys;
  for (int i = 0; i < 4; ++i) {
    auto k = PrivateKey::generate();
    ASSERT_TRUE(k);
    keys.push_back(std::move(*k));
  }
  using Secret = std::array<std::uint8_t, 32>;
  // secret[i][j] is what key i computes with the public key of j. The diagonal stays zero and is
  // not looked at.
  std::array<std::array<Secret, 4>, 4> secret{};
  // An ASSERT in here leaves only the lambda. The entry would then stay zero and the comparisons
  // below would catch it.
  const auto dh = [&](std::size_t i, std::size_t j) {
    crypto::SecretArray<32> shared;
    ASSERT_TRUE(diffie_hellman(keys[i], keys[j].public_key(), shared.span()));
    std::copy(shared.span().begin(), shared.span().end(), secret[i][j].begin());
  };
  // Every ordered pair, alternating between this thread and another one.
  int turn = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (std::size_t j = 0; j < keys.size(); ++j) {
      if (i == j) continue;
      if (turn++ % 2 == 0) {
        dh(i, j);
      } else {
        // Joined at once, so two DHs do not overlap and secret needs no lock. The test is about
        // changing threads, not about running at the same time.
        std::thread([&] { dh(i, j); }).join();
      }
    }
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (std::size_t j = 0; j < keys.size(); ++j) {
      if (i == j) continue;
      // Both ends of a pair must reach the same secret.
      EXPECT_EQ(secret[i][j], secret[j][i]) << i << " with " << j;
      for (std::size_t k = 0; k < keys.size(); ++k) {
        if (k == i || k == j) continue;
        // One key with two remotes must give two secrets. If a remote from an earlier call were
        // used again, these would be equal, which the symmetry check alone might not show.
        EXPECT_NE(secret[i][j], secret[i][k]) << i << " with " << j << " and " << k;
      }
    }
  }
}

TEST(HandshakeState, ConfigurationRefusals) {
  const Bytes key = random_key();
  // One byte short of a key, to reach the length checks.
  const Bytes short_key(31, 7);
  // Declared before the cases because two of them point to this key; it has to live until the loop
  // is done.
  auto prepared = PrivateKey::from_bytes(key);
  ASSERT_TRUE(prepared);
  struct Case {
    const char* name;
    HandshakeConfig config;
    NoiseError::Kind kind;
    std::string text;
  };
  // Each case breaks one rule in a configuration that is otherwise accepted, so the expected text
  // can only come from that rule. A key that is missing, not wanted or given twice is a Protocol
  // error; a key of the wrong length is a Crypto error.
  const std::vector<Case> cases = {
      {"XX without static",
       {.protocol_name = kXX},
       NoiseError::Kind::Protocol,
       "Noise_XX_25519_ChaChaPoly_BLAKE2s needs a local static private key"},
      {"XX with a short static",
       {.protocol_name = kXX, .local_static_private = short_key},
       NoiseError::Kind::Crypto,
       "x25519: private key must be 32 bytes, got 31"},
      {"XX with a psk",
       {.protocol_name = kXX, .local_static_private = key, .psk = key},
       NoiseError::Kind::Protocol,
       "Noise_XX_25519_ChaChaPoly_BLAKE2s takes no pre-shared key"},
      {"XXpsk3 without psk",
       {.protocol_name = kXXpsk3, .local_static_private = key},
       NoiseError::Kind::Protocol,
       "Noise_XXpsk3_25519_ChaChaPoly_BLAKE2s needs a pre-shared key"},
      {"XXpsk3 with a short psk",
       {.protocol_name = kXXpsk3, .local_static_private = key, .psk = short_key},
       NoiseError::Kind::Crypto,
       "pre-shared key must be 32 bytes, got 31"},
      {"NNpsk0 with a static",
       {.protocol_name = kNNpsk0, .local_static_private = key, .psk = key},
       NoiseError::Kind::Protocol,
       "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s takes no static key"},
      {"NNpsk0 without psk",
       {.protocol_name = kNNpsk0},
       NoiseError::Kind::Protocol,
       "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s needs a pre-shared key"},
      {"static as bytes and as a key",
       {.protocol_name = kXX, .local_static_private = key, .local_static_key = &*prepared},
       NoiseError::Kind::Protocol,
       "give the local static key as bytes or as a prepared key, not both"},
      {"NNpsk0 with a prepared static",
       {.protocol_name = kNNpsk0, .local_static_key = &*prepared, .psk = key},
       NoiseError::Kind::Protocol,
       "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s takes no static key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = HandshakeState::create(c.config);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().kind(), c.kind);
    EXPECT_EQ(state.error().display(), c.text);
  }
}

TEST(HandshakeState, PreparedStaticKeyIsSharedNotTaken) {
  const Keys keys;
  // Made once, outside the loop. The configurations below only point to these keys, so they must
  // outlive the create() calls of both rounds.
  auto initiator_key = PrivateKey::from_bytes(keys.initiator_static);
  auto responder_key = PrivateKey::from_bytes(keys.responder_static);
  ASSERT_TRUE(initiator_key && responder_key);
  // Two handshakes in a row with the same prepared keys, as a node runs them.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto initiator =
        HandshakeState::create({.protocol_name = kXX, .role = Role::Initiator, .local_static_key = &*initiator_key});
    auto responder =
        HandshakeState::create({.protocol_name = kXX, .role = Role::Responder, .local_static_key = &*responder_key});
    ASSERT_TRUE(initiator && responder);
    Sides sides{std::move(*initiator), std::move(*responder)};
    // The second round is the real check: it would fail if the first had moved the keys away or
    // wiped them.
    run_handshake(sides);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(sides.initiator.remote_static());
    EXPECT_EQ(to_hex(*sides.initiator.remote_static()), to_hex(public_of(keys.responder_static)));
    EXPECT_EQ(to_hex(*sides.responder.remote_static()), to_hex(public_of(keys.initiator_static)));
    // Splitting ends the initiator's handshake, and this too must leave the prepared key usable
    // for the next round.
    ASSERT_TRUE(sides.initiator.split());
  }
  // After two full rounds the caller's key still holds its private part and matches the public key
  // derived again from the bytes.
  EXPECT_FALSE(initiator_key->empty());
  EXPECT_EQ(to_hex(initiator_key->public_key()), to_hex(public_of(keys.initiator_static)));
}

TEST(HandshakeState, ShortFixedEphemeralIsRefused) {
  const Bytes key = random_key();
  // The static key is valid, so the Crypto error can only be about the ephemeral key, given here
  // as 16 bytes in place of 32.
  auto state =
      HandshakeState::create_with_fixed_ephemeral({.protocol_name = kXX, .local_static_private = key}, Bytes(16, 1));
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().kind(), NoiseError::Kind::Crypto);
}

TEST(HandshakeState, CallerBuffersAreUsedAsGiven) {
  const Keys keys;
  Sides sides = make_sides(kXX, keys);
  std::array<std::uint8_t, kMaxMessageLength> message{};
  std::array<std::uint8_t, kMaxMessageLength> payload{};
  const Bytes hello = bytes_of("hello");

  // XX message 1 needs 32 bytes for the ephemeral key and 5 for "hello", with no tag: 37 in total,
  // so this buffer is one byte short.
  std::array<std::uint8_t, 36> small{};
  auto too_small = sides.initiator.write_message(hello, small);
  ASSERT_FALSE(too_small);
  EXPECT_EQ(too_small.error().display(), "output buffer too small: 37 bytes needed, 36 given");

  // The refused call did not use up the turn, so the same message can be written again into a
  // larger buffer.
  auto length = sides.initiator.write_message(hello, message);
  ASSERT_TRUE(length);
  EXPECT_EQ(*length, 32 + hello.size());
  // Only the first 37 bytes are handed over. Message 1 has no tag, so the unused rest of the
  // buffer would otherwise be taken as part of the payload.
  auto payload_length = sides.responder.read_message(std::span(message).first(*length), payload);
  ASSERT_TRUE(payload_length);
  // The returned length marks the end of the payload; what lies behind it in the buffer is not
  // part of the result.
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + static_cast<long>(*payload_length)), hello);
}

TEST(HandshakeState, Accessors) {
  const Bytes key = random_key();
  auto xx = HandshakeState::create({.protocol_name = kXX, .role = Role::Responder, .local_static_private = key});
  ASSERT_TRUE(xx);
  EXPECT_EQ(xx->protocol_name(), kXX);
  EXPECT_EQ(xx->pattern().name, "XX");
  EXPECT_EQ(xx->role(), Role::Responder);
  EXPECT_FALSE(xx->is_write_turn());
  EXPECT_FALSE(xx->is_finished());
  // Our own public key is there from the start, as it follows from the configured private key. The
  // peer's is missing until a message has brought it.
  ASSERT_TRUE(xx->local_static());
  EXPECT_EQ(to_hex(*xx->local_static()), to_hex(public_of(key)));
  EXPECT_FALSE(xx->remote_static());

  // No role is given here, and the write turn checked below shows that the default is the
  // initiator.
  auto nn = HandshakeState::create({.protocol_name = kNNpsk0, .psk = key});
  ASSERT_TRUE(nn);
  EXPECT_TRUE(nn->is_write_turn());
  EXPECT_FALSE(nn->local_static());
}

}  // namespace
}  // namespace vhb::noise
