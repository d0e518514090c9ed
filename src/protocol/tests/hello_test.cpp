/*
 * Pins how a hello is written and how tolerant its reader is. Fixtures supply one fixed device and
 * hello, and a builder writes hello maps entry by entry for shapes the encoder would not produce.
 * The tests compare encoded bytes as hex, then feed varied maps to the decoder: unknown keys and
 * capabilities, repeats, missing stream keys, values out of range. Refusals are matched by their
 * full text, so a change in wording breaks them too.
 */
#include "protocol/hello.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "codec/cbor_writer.hpp"
#include "identity/device_name.hpp"
#include "testing/hex.hpp"

namespace vhb::protocol {
namespace {

using codec::CborWriter;

identity::DeviceInfo device() {
  identity::DeviceInfo d;
  // Gives 32 distinct bytes from 1 to 218 (31 * 7 + 1), so a swapped or dropped byte shows up.
  for (std::uint8_t i = 0; i < 32; ++i) d.public_key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  // The id is derived from the key, so the key must be filled in first.
  d.device_id = identity::device_id_from_public_key(d.public_key);
  d.device_type = identity::DeviceType::Desktop;
  d.platform = identity::Platform::Linux;
  d.device_name = "Desk";
  d.created_at = 1'700'000'000;
  return d;
}

HelloPayload hello() {
  // The later capability is listed first on purpose: the map sorts them, and the byte test checks
  // the order written.
  return build_local_hello(device(), {{Capability::LockScreen, {1, 2}}, {Capability::FileTransfer, {1, 1}}});
}

std::string hex_text(std::string_view t) {
  return testing::to_upper_hex(std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
}

// Writes a hello map by hand, one entry at a time, so that tests can vary it.
struct HelloBuilder {
  std::vector<std::uint8_t> out;
  // Must stay below `out`: members are initialised in declaration order, and the writer appends to
  // that vector.
  CborWriter w{out};
  // `type` is free text so that a test can write a device type the enum does not have. The entry
  // count is fixed at 6, and the platform is always "linux".
  void device_map(const identity::DeviceInfo& d, std::string_view type = "desktop") {
    w.begin_map(6);
    w.text("device_id");
    w.text(identity::encode_device_id(d.device_id));
    w.text("device_type");
    w.text(type);
    w.text("platform");
    w.text("linux");
    w.text("device_name");
    w.text(d.device_name);
    w.text("public_key");
    w.bytes(d.public_key);
    w.text("created_at");
    w.uint(d.created_at);
  }
};

TEST(Hello, IsWrittenByteForByte) {
  auto bytes = *encode_hello(hello());
  const std::string h = testing::to_upper_hex(bytes);
  const std::string id = identity::encode_device_id(device().device_id);
  // A5 is the head of a map with five entries.
  EXPECT_EQ(h.substr(0, 2), "A5");
  // 70 is the head of a 16-character text (60 + 10 hex). With the name it makes 17 bytes, or 34
  // hex digits.
  EXPECT_EQ(h.substr(2, 34), "70" + hex_text("protocol_version"));
  EXPECT_EQ(h.substr(36, 2), "01");
  // 74 announces the 20 characters of the key, A6 the six entries of the device, and 78 1F an id
  // of 31 characters.
  EXPECT_NE(h.find("74" + hex_text("min_protocol_version") + "01" + "66" + hex_text("device") + "A6" + "69" +
                   hex_text("device_id") + "781F" + hex_text(id) + "6B" + hex_text("device_type")),
            std::string::npos);
  // 58 20 is the head of a 32-byte string, so the key is written as bytes and not as an array of
  // integers.
  EXPECT_NE(h.find("6A" + hex_text("public_key") + "5820"), std::string::npos);
  // 1A starts a 4-byte integer, and 0x6553F100 is 1,700,000,000.
  EXPECT_NE(h.find("6A" + hex_text("created_at") + "1A6553F100"), std::string::npos);
  // Capabilities in number order: file_transfer before lock_screen.
  const auto ft = h.find("6D" + hex_text("file_transfer") + "A263" + hex_text("min") + "0163" + hex_text("max") + "01");
  const auto ls = h.find("6B" + hex_text("lock_screen"));
  ASSERT_NE(ft, std::string::npos);
  ASSERT_NE(ls, std::string::npos);
  EXPECT_LT(ft, ls);
  // The last 13 bytes: one head, the 11 letters of the key and the value 2. The refusal test
  // relies on this value being the final byte.
  EXPECT_EQ(h.substr(h.size() - 26), "6B" + hex_text("stream_keys") + "02");
  auto back = decode_hello(bytes);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, hello());
}

TEST(Hello, EmptyCapabilitiesAndPathField) {
  HelloPayload h = hello();
  h.capabilities.clear();
  auto bytes = *encode_hello(h);
  // A0 is an empty map; the entry is written even when nothing is offered.
  EXPECT_NE(testing::to_upper_hex(bytes).find("6C" + hex_text("capabilities") + "A0"), std::string::npos);
  EXPECT_TRUE(decode_hello(bytes)->capabilities.empty());
  std::vector<std::uint8_t> out;
  CborWriter w(out);
  encode_path_field(w, {});
  // 64 and the letters of "path", then 80, an empty array.
  EXPECT_EQ(testing::to_upper_hex(out),
            "6470617468"
            "80");
  out.clear();
  encode_device_id_field(w, "source_device", device().device_id);
  // 32 digits cover the key's head, its 13 letters and the id's two-byte head.
  EXPECT_EQ(testing::to_upper_hex(out).substr(0, 32), "6D" + hex_text("source_device") + "781F");
}

TEST(Hello, ReaderIsLenientAboutOrderUnknownKeysAndCapabilities) {
  HelloBuilder b;
  b.w.begin_map(6);
  b.w.text("stream_keys");
  b.w.uint(2);
  b.w.text("future");  // an unknown key with a nested value
  // The value is {"x": [[], {}]}; the reader has to skip all of it to find the next key.
  b.w.begin_map(1);
  b.w.text("x");
  b.w.begin_array(2);
  b.w.begin_array(0);
  b.w.begin_map(0);
  b.w.text("capabilities");
  b.w.begin_map(3);
  b.w.text("clipboard");
  b.w.begin_map(3);
  b.w.text("max");
  b.w.uint(1);
  b.w.text("min");
  b.w.uint(3);  // min above max reads
  b.w.text("extra");
  b.w.uint(9);
  // No capability has this name, so the entry is dropped, but its range must still be consumed for
  // the second "clipboard" to be read.
  b.w.text("teleport");
  b.w.begin_map(2);
  b.w.text("min");
  b.w.uint(1);
  b.w.text("max");
  b.w.uint(1);
  b.w.text("clipboard");  // given twice: the later range stays
  b.w.begin_map(2);
  b.w.text("min");
  b.w.uint(4);
  b.w.text("max");
  b.w.uint(5);
  b.w.text("device");
  b.device_map(device());
  b.w.text("min_protocol_version");
  b.w.uint(1);
  b.w.text("protocol_version");
  // The largest 16-bit value is accepted: decoding does not compare the version with the local
  // one.
  b.w.uint(65535);
  auto h = decode_hello(b.out);
  ASSERT_TRUE(h) << h.error().display();
  EXPECT_EQ(h->protocol_version, 65535);
  // Three entries shrink to one: the unknown name is gone and the repeated one was replaced.
  ASSERT_EQ(h->capabilities.size(), 1u);
  EXPECT_EQ(h->capabilities.at(Capability::Clipboard), (VersionRange{4, 5}));
  EXPECT_EQ(h->stream_keys, 2);
}

TEST(Hello, MissingStreamKeysReadsAsZeroAndNamesAreCleaned) {
  HelloBuilder b;
  auto d = device();
  d.device_name = "Phone\x01\nname";
  // Four entries, with stream_keys left out; it is the one field marked as optional in the record.
  b.w.begin_map(4);
  b.w.text("protocol_version");
  b.w.uint(1);
  b.w.text("min_protocol_version");
  b.w.uint(1);
  b.w.text("device");
  b.device_map(d);
  b.w.text("capabilities");
  b.w.begin_map(0);
  auto h = decode_hello(b.out);
  ASSERT_TRUE(h) << h.error().display();
  EXPECT_EQ(h->stream_keys, 0);
  // Compares with the sanitizer's own output, so this checks that decoding applies it, not what it
  // removes.
  EXPECT_EQ(h->device.device_name, identity::sanitize_device_name("Phone\x01\nname"));
}

TEST(Hello, Refusals) {
  struct Case {
    std::string name;
    std::function<void(HelloBuilder&)> build;
    std::string error;
  };
  // Writes a complete hello whose version and device part vary. With `twice` the device entry is
  // repeated and the map head counts 6 entries in place of 5.
  auto top = [](HelloBuilder& b, std::uint64_t pv, std::function<void(HelloBuilder&)> dev, bool twice = false) {
    b.w.begin_map(twice ? 6 : 5);
    b.w.text("protocol_version");
    b.w.uint(pv);
    b.w.text("min_protocol_version");
    b.w.uint(1);
    b.w.text("device");
    dev(b);
    if (twice) {
      b.w.text("device");
      dev(b);
    }
    b.w.text("capabilities");
    b.w.begin_map(0);
    b.w.text("stream_keys");
    b.w.uint(2);
  };
  auto plain = [](HelloBuilder& b) { b.device_map(device()); };
  const std::vector<Case> cases = {
      {"u16 range", [&](HelloBuilder& b) { top(b, 65536, plain); },
       "decode: invalid value: integer `65536`, expected u16"},
      {"device twice", [&](HelloBuilder& b) { top(b, 1, plain, true); }, "decode: duplicate field `device`"},
      {"device type case",
       [&](HelloBuilder& b) { top(b, 1, [](HelloBuilder& b) { b.device_map(device(), "Desktop"); }); },
       "decode: unknown variant `Desktop`, expected one of `desktop`, `laptop`, `phone`, `tablet`, `unknown`"},
      {"public key 33 bytes",
       [&](HelloBuilder& b) {
         // Every other field is valid, so the 33-byte key alone causes the refusal.
         top(b, 1, [](HelloBuilder& b) {
           b.w.begin_map(6);
           b.w.text("device_id");
           b.w.text(identity::encode_device_id(device().device_id));
           b.w.text("device_type");
           b.w.text("phone");
           b.w.text("platform");
           b.w.text("android");
           b.w.text("device_name");
           b.w.text("p");
           b.w.text("public_key");
           b.w.bytes(std::vector<std::uint8_t>(33, 1));
           b.w.text("created_at");
           b.w.uint(1);
         });
       },
       "decode: corrupt identity data: public key must be 32 bytes"},
  };
  for (const auto& c : cases) {
    HelloBuilder b;
    c.build(b);
    auto h = decode_hello(b.out);
    ASSERT_FALSE(h) << c.name;
    EXPECT_EQ(h.error().display(), c.error) << c.name;
  }
  // Negative numbers and stream_keys beyond u8.
  HelloPayload h = hello();
  h.stream_keys = 2;
  auto bytes = *encode_hello(h);
  // The final byte is the value of stream_keys. 19 01 00 in its place is 256, one more than a u8
  // can hold.
  bytes.back() = 0x19;  // stream_keys: 256
  bytes.push_back(0x01);
  bytes.push_back(0x00);
  EXPECT_EQ(decode_hello(bytes).error().display(), "decode: invalid value: integer `256`, expected u8");
  // Drops the two added bytes so that the value is a single byte again; 0x20 is CBOR for -1.
  bytes.resize(bytes.size() - 2);
  bytes.back() = 0x20;  // -1
  EXPECT_EQ(decode_hello(bytes).error().display(), "decode: unexpected negative integer");
}

TEST(Hello, PublicKeyAsAnArrayOfSmallIntegersReads) {
  HelloBuilder b;
  auto d = device();
  b.w.begin_map(5);
  b.w.text("protocol_version");
  b.w.uint(1);
  b.w.text("min_protocol_version");
  b.w.uint(1);
  b.w.text("device");
  b.w.begin_map(6);
  b.w.text("device_id");
  b.w.text(identity::encode_device_id(d.device_id));
  b.w.text("device_type");
  b.w.text("desktop");
  b.w.text("platform");
  b.w.text("linux");
  b.w.text("device_name");
  b.w.text("Desk");
  b.w.text("public_key");
  // An array of 32 integers in place of the byte string that the encoder writes.
  b.w.begin_array(32);
  // Values above 23 take two bytes each, such as 18 DA for 218, so the array is longer than the
  // key but holds the same 32 numbers.
  for (auto x : d.public_key) b.w.uint(x);
  b.w.text("created_at");
  b.w.uint(d.created_at);
  b.w.text("capabilities");
  b.w.begin_map(0);
  b.w.text("stream_keys");
  b.w.uint(2);
  auto h = decode_hello(b.out);
  ASSERT_TRUE(h) << h.error().display();
  EXPECT_EQ(h->device.public_key, d.public_key);
}

}  // namespace
}  // namespace vhb::protocol
