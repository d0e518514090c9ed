/*
 * Checks the tests a peer's hello must pass after the handshake: its key must equal the key the
 * handshake proved, its device id must belong to that key, its protocol range must meet the local
 * one, and its stream key version must be recent enough. Each case starts from a valid hello of
 * `me`, changes one thing and compares the exact refusal. A last test covers decoding, which also
 * filters the device name.
 */
#include "session/hello_check.hpp"

#include <gtest/gtest.h>

#include "identity/local_identity.hpp"

namespace vhb::session {
namespace {

// The test framework builds a new fixture for each test, so both identities are generated anew.
// `other` supplies a key and an id that are valid in themselves but do not belong to `me`.
struct HelloCheckTest : ::testing::Test {
  identity::LocalIdentity me =
      *identity::generate_identity("me", identity::DeviceType::Laptop, identity::Platform::Linux);
  identity::LocalIdentity other =
      *identity::generate_identity("other", identity::DeviceType::Phone, identity::Platform::Android);
  protocol::HelloPayload hello() const { return protocol::build_local_hello(me.info, {}); }
};

TEST_F(HelloCheckTest, AHelloOfTheProvedKeyPasses) { EXPECT_TRUE(verify_device_key(hello(), me.info.public_key)); }

TEST_F(HelloCheckTest, KeyThenIdThenVersionsAreChecked) {
  struct Case {
    std::string name;
    std::function<void(protocol::HelloPayload&)> change;
    // Empty when the changed hello must still pass.
    std::optional<std::string> refusal;
  };
  // The local range is 1..1, so a peer range passes exactly when it contains 1: 0..5 does, while
  // 0..0 ends below it and 2..3 and 2..5 start above it. The id case keeps the right key, since
  // with a wrong key the earlier check would answer first.
  const std::vector<Case> cases = {
      {"another device's key", [&](auto& h) { h.device.public_key = other.info.public_key; },
       "peer rejected: hello key does not match handshake key"},
      // The key is looked at before the id.
      {"another key and id", [&](auto& h) { h.device = other.info; },
       "peer rejected: hello key does not match handshake key"},
      {"id of another key", [&](auto& h) { h.device.device_id = other.info.device_id; },
       "peer rejected: device id does not match key"},
      {"range 0..5",
       [](auto& h) {
         h.min_protocol_version = 0;
         h.protocol_version = 5;
       },
       std::nullopt},
      {"range 0..0",
       [](auto& h) {
         h.min_protocol_version = 0;
         h.protocol_version = 0;
       },
       "peer rejected: incompatible protocol: peer 0..0, local 1..1"},
      {"range 2..3",
       [](auto& h) {
         h.min_protocol_version = 2;
         h.protocol_version = 3;
       },
       "peer rejected: incompatible protocol: peer 2..3, local 1..1"},
      {"range 2..5",
       [](auto& h) {
         h.min_protocol_version = 2;
         h.protocol_version = 5;
       },
       "peer rejected: incompatible protocol: peer 2..5, local 1..1"},
      {"stream keys 1", [](auto& h) { h.stream_keys = 1; },
       "peer rejected: the other device runs a version older than 0.4.3; update it to connect"},
      {"stream keys 3", [](auto& h) { h.stream_keys = 3; }, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new hello for each case, so that one case's change does not reach the next.
    auto h = hello();
    c.change(h);
    auto r = verify_device_key(h, me.info.public_key);
    if (c.refusal) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind(), SessionError::Kind::PeerRejected) << c.name;
      EXPECT_EQ(r.error().display(), *c.refusal) << c.name;
    } else {
      EXPECT_TRUE(r) << c.name;
    }
  }
}

TEST_F(HelloCheckTest, AShortKeyIsNotTheHellosKey) {
  // The first 31 bytes of the right key: each byte given matches, so this passes only if the
  // comparison also takes the length into account.
  const std::vector<std::uint8_t> short_key(me.info.public_key.begin(), me.info.public_key.begin() + 31);
  EXPECT_EQ(verify_device_key(hello(), short_key).error().display(),
            "peer rejected: hello key does not match handshake key");
}

TEST_F(HelloCheckTest, DecodingCleansTheNameAndReportsTheDecoder) {
  auto h = hello();
  // An escape, a tab and a space leave nothing visible once control characters are filtered, so
  // the decoder puts a placeholder name in their place.
  h.device.device_name = "\x1b\t ";
  auto bytes = protocol::encode_hello(h);
  auto decoded = decode_peer_hello(*bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->device.device_name, "Unnamed device");

  // A lone CBOR integer where a map is expected. The failure is reported as a protocol error that
  // carries the decoder's own message.
  const std::vector<std::uint8_t> not_a_map = {0x01};
  auto bad = decode_peer_hello(not_a_map);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), SessionError::Kind::Protocol);
  EXPECT_TRUE(bad.error().display().starts_with("protocol: decode: ")) << bad.error().display();
}

}  // namespace
}  // namespace vhb::session
