// Replays the published Noise test vectors that Debian ships (the vectors
// file of golang-github-flynn-noise-dev) for the three patterns we speak.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "noise/handshake_state.hpp"
#include "testing/hex.hpp"

namespace vhb::noise {
namespace {

using testing::from_hex;
using testing::to_hex;
using Bytes = std::vector<std::uint8_t>;

// Read at run time; if the file is absent, the count checks in the tests below fail instead of
// passing with nothing replayed.
constexpr const char* kVectorsPath = "/usr/share/gocode/src/github.com/flynn/noise/vectors.txt";

struct VectorMessage {
  Bytes payload;
  Bytes ciphertext;
};

// One block of the file. A field stays empty when the block has no line for it, and replay()
// relies on that: an empty init_static means that the pattern carries no static keys.
struct Vector {
  std::string protocol_name;
  Bytes init_static;
  Bytes resp_static;
  Bytes init_ephemeral;
  Bytes resp_ephemeral;
  Bytes prologue;
  Bytes psk;
  std::vector<VectorMessage> messages;
};

// The file is blocks of key=value lines separated by blank lines; each block
// starts with handshake=<protocol name>.
std::vector<Vector> read_vectors(const std::string& path) {
  // A file that cannot be opened makes the first getline fail, so the result is an empty list and
  // no error is raised here.
  std::ifstream in(path);
  std::vector<Vector> vectors;
  std::string line;
  while (std::getline(in, line)) {
    const auto equals = line.find('=');
    // Skips the blank lines between blocks. They do not end a block; only the next handshake line
    // does.
    if (equals == std::string::npos) {
      continue;
    }
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "handshake") {
      vectors.emplace_back();
      vectors.back().protocol_name = value;
      continue;
    }
    // Values before the first handshake line have no vector to go to and are dropped.
    if (vectors.empty()) {
      continue;
    }
    Vector& v = vectors.back();
    if (key == "init_static") {
      v.init_static = from_hex(value);
    } else if (key == "resp_static") {
      v.resp_static = from_hex(value);
    } else if (key == "gen_init_ephemeral") {
      v.init_ephemeral = from_hex(value);
    } else if (key == "gen_resp_ephemeral") {
      v.resp_ephemeral = from_hex(value);
    } else if (key == "prologue") {
      v.prologue = from_hex(value);
    } else if (key == "preshared_key") {
      v.psk = from_hex(value);
    } else if (key.starts_with("msg_")) {
      // The search starts at 4, just past "msg_". For "msg_10_payload" the next underscore is at
      // 6, so substr(4, 2) gives "10" and the index is 10.
      const auto underscore = key.find('_', 4);
      const std::size_t index = std::stoul(key.substr(4, underscore - 4));
      // Payload and ciphertext come on separate lines; whichever is read first creates the entry
      // and the other fills it. A skipped index would leave an empty message in between.
      if (v.messages.size() <= index) {
        v.messages.resize(index + 1);
      }
      if (key.ends_with("_payload")) {
        v.messages[index].payload = from_hex(value);
      } else if (key.ends_with("_ciphertext")) {
        v.messages[index].ciphertext = from_hex(value);
      }
    }
  }
  return vectors;
}

const std::vector<std::string> kOurProtocols = {
    "Noise_XX_25519_ChaChaPoly_BLAKE2s",
    "Noise_XXpsk3_25519_ChaChaPoly_BLAKE2s",
    "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s",
};

// Keeps the vectors whose name equals one of kOurProtocols, in file order.
std::vector<Vector> our_vectors() {
  std::vector<Vector> selected;
  for (Vector& v : read_vectors(kVectorsPath)) {
    for (const std::string& name : kOurProtocols) {
      if (v.protocol_name == name) {
        selected.push_back(std::move(v));
        // Needed after the move: v has given up its contents, so its name must not be compared
        // again.
        break;
      }
    }
  }
  return selected;
}

TEST(TestVectors, FileHoldsFourVectorsOfEachPattern) {
  const auto vectors = our_vectors();
  std::map<std::string, int> count;
  for (const Vector& v : vectors) {
    ++count[v.protocol_name];
  }
  // Three patterns with four vectors each make 12. The test stops here if the total is off, as
  // with a missing file.
  ASSERT_EQ(vectors.size(), 12u) << "missing " << kVectorsPath << "? run scripts/setup";
  for (const std::string& name : kOurProtocols) {
    // A name that never occurred is inserted by operator[] with a count of 0, so it fails here
    // under its own name.
    EXPECT_EQ(count[name], 4) << name;
  }
}

// Plays both sides of one vector: first the handshake messages, then the transport messages with
// the ciphers from split(). It returns void because ASSERT needs that; a failed ASSERT leaves this
// vector only, and the caller goes on to the next.
void replay(const Vector& v) {
  HandshakeConfig initiator_config{.protocol_name = v.protocol_name,
                                   .role = Role::Initiator,
                                   .prologue = v.prologue,
                                   .local_static_private = v.init_static,
                                   .psk = v.psk};
  HandshakeConfig responder_config{.protocol_name = v.protocol_name,
                                   .role = Role::Responder,
                                   .prologue = v.prologue,
                                   .local_static_private = v.resp_static,
                                   .psk = v.psk};
  // The ephemeral keys come from the vector, since random ones would give a different ciphertext
  // on every run and nothing to compare.
  auto initiator = HandshakeState::create_with_fixed_ephemeral(initiator_config, v.init_ephemeral);
  ASSERT_TRUE(initiator) << initiator.error().display();
  auto responder = HandshakeState::create_with_fixed_ephemeral(responder_config, v.resp_ephemeral);
  ASSERT_TRUE(responder) << responder.error().display();

  const std::size_t handshake_messages = initiator->pattern().message_count;
  // Requires at least one message after the handshake, so that the loop both reaches the split and
  // exercises the transport ciphers.
  ASSERT_GT(v.messages.size(), handshake_messages);
  // Empty until the last handshake message has been read; the transport branch dereferences them
  // and so depends on the split having been done in an earlier round.
  std::optional<TransportCiphers> initiator_ciphers;
  std::optional<TransportCiphers> responder_ciphers;
  for (std::size_t i = 0; i < v.messages.size(); ++i) {
    const VectorMessage& m = v.messages[i];
    SCOPED_TRACE("message " + std::to_string(i));
    if (i < handshake_messages) {
      // Handshake messages alternate from the initiator: it writes 0 and 2, the responder writes
      // 1.
      HandshakeState& writer = i % 2 == 0 ? *initiator : *responder;
      HandshakeState& reader = i % 2 == 0 ? *responder : *initiator;
      auto message = writer.write_message(m.payload);
      ASSERT_TRUE(message) << message.error().display();
      EXPECT_EQ(to_hex(*message), to_hex(m.ciphertext));
      // The reader gets the message just written, not the one from the file, so a mismatch above
      // is reported and the round trip is still tested.
      auto payload = reader.read_message(*message);
      ASSERT_TRUE(payload) << payload.error().display();
      EXPECT_EQ(*payload, m.payload);
      // Both sides finish on the same message, one by writing it and the other by reading it.
      // Their hashes are compared before each is split into its two transport ciphers.
      if (i + 1 == handshake_messages) {
        ASSERT_TRUE(initiator->is_finished());
        ASSERT_TRUE(responder->is_finished());
        EXPECT_EQ(to_hex(initiator->handshake_hash()), to_hex(responder->handshake_hash()));
        auto initiator_split = initiator->split();
        ASSERT_TRUE(initiator_split) << initiator_split.error().display();
        auto responder_split = responder->split();
        ASSERT_TRUE(responder_split) << responder_split.error().display();
        initiator_ciphers.emplace(std::move(*initiator_split));
        responder_ciphers.emplace(std::move(*responder_split));
      }
      continue;
    }
    // Transport messages alternate, starting with the initiator.
    const bool from_initiator = (i - handshake_messages) % 2 == 0;
    // What one side sends with must match what the other receives with. The references keep using
    // the same cipher objects, whose nonces advance from message to message.
    CipherState& send = from_initiator ? initiator_ciphers->send : responder_ciphers->send;
    CipherState& receive = from_initiator ? responder_ciphers->receive : initiator_ciphers->receive;
    auto ciphertext = send.encrypt_with_ad({}, m.payload);
    ASSERT_TRUE(ciphertext) << ciphertext.error().display();
    EXPECT_EQ(to_hex(*ciphertext), to_hex(m.ciphertext));
    auto plaintext = receive.decrypt_with_ad({}, *ciphertext);
    ASSERT_TRUE(plaintext) << plaintext.error().display();
    EXPECT_EQ(*plaintext, m.payload);
  }

  if (!v.init_static.empty()) {
    ASSERT_TRUE(initiator->remote_static().has_value());
    ASSERT_TRUE(responder->remote_static().has_value());
    // The vectors give private keys, so the public keys are derived here and compared with what
    // each side learned about the other during the handshake.
    auto init_static = PrivateKey::from_bytes(v.init_static);
    auto resp_static = PrivateKey::from_bytes(v.resp_static);
    ASSERT_TRUE(init_static && resp_static);
    EXPECT_EQ(*responder->remote_static(), init_static->public_key());
    EXPECT_EQ(*initiator->remote_static(), resp_static->public_key());
  } else {
    EXPECT_FALSE(initiator->remote_static().has_value());
    EXPECT_FALSE(responder->remote_static().has_value());
  }
}

TEST(TestVectors, ReplayEveryVectorByteForByte) {
  const auto vectors = our_vectors();
  // Without this check an empty list would pass with nothing replayed.
  ASSERT_EQ(vectors.size(), 12u);
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    // Vectors of one pattern share a name, so the index and the prologue tell them apart in a
    // failure message.
    SCOPED_TRACE(vectors[i].protocol_name + " (vector " + std::to_string(i) + ", prologue " +
                 to_hex(vectors[i].prologue) + ")");
    replay(vectors[i]);
  }
}

}  // namespace
}  // namespace vhb::noise
