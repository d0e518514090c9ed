/*
 * Fixes the JSON and CBOR forms of a DeviceInfo, both what is written and what is accepted when
 * reading. The tests start from one fixed sample record; the accepted variants and many of the
 * refusals change a single field of it. Exact expected bytes and strings are spelled out, so a
 * change of field order, names or number encoding shows up here. Reading is more lenient than
 * writing in places, and the refusal tables mark where that ends, down to the error text.
 */
#include "identity/device_info.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "codec/api.hpp"
#include "codec/base64.hpp"

namespace vhb::identity {
namespace {

// Key bytes 0 to 31 make the encoded forms predictable, and the id is derived from the key so that
// the two agree. The quotes in the name force escaping in JSON.
DeviceInfo sample() {
  DeviceInfo info;
  for (std::size_t i = 0; i < info.public_key.size(); ++i) info.public_key[i] = static_cast<std::uint8_t>(i);
  info.device_id = device_id_from_public_key(info.public_key);
  info.device_type = DeviceType::Laptop;
  info.platform = Platform::Linux;
  info.device_name = "Ada's \"laptop\"";
  info.created_at = 1'700'000'000;
  return info;
}

std::string key_b64() { return codec::base64url_encode_nopad(sample().public_key); }

// The sample's JSON with one field replaced; `value` is JSON text itself, so a string must come
// with its quotes. The tree sorts its keys, so the result is no longer in field order and also
// exercises reading in another order.
std::string json_with(std::string_view field, std::string_view value) {
  nlohmann::json j = nlohmann::json::parse(codec::to_json(sample()));
  j[std::string(field)] = nlohmann::json::parse(value);
  return j.dump();
}

TEST(DeviceInfo, JsonFormInFieldOrder) {
  const auto info = sample();
  // Compared as text, not as a parsed tree, because a tree would hide the order of the fields.
  EXPECT_EQ(codec::to_json(info),
            fmt::format(R"({{"device_id":"{}","device_type":"laptop","platform":"linux",)"
                        R"("device_name":"Ada's \"laptop\"","public_key":"{}","created_at":1700000000}})",
                        encode_device_id(info.device_id), key_b64()));
  // 32 bytes are 256 bits, which take 43 symbols of six bits when no padding is added.
  EXPECT_EQ(key_b64(), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  EXPECT_EQ(*codec::from_json<DeviceInfo>(codec::to_json(info)), info);
}

TEST(DeviceInfo, CborFormHasTheKeyAsAByteString) {
  const auto info = sample();
  auto bytes = codec::to_cbor(info);
  // 0xA6 opens a map of six pairs. A short text has the head 0x60 plus its length, so 0x69
  // announces the nine bytes of "device_id"; the heads below follow the same rule.
  std::vector<std::uint8_t> expected = {0xA6, 0x69};
  auto append = [&](std::string_view s) { expected.insert(expected.end(), s.begin(), s.end()); };
  append("device_id");
  // 31 bytes are too long for a one-byte head (the limit is 23), so the length follows in a byte
  // of its own.
  expected.insert(expected.end(), {0x78, 0x1F});
  append(encode_device_id(info.device_id));
  expected.push_back(0x6B);
  append("device_type");
  expected.push_back(0x66);
  append("laptop");
  expected.push_back(0x68);
  append("platform");
  expected.push_back(0x65);
  append("linux");
  expected.push_back(0x6B);
  append("device_name");
  // 0x60 + 14: the quotes in the name count as one byte each, since CBOR escapes nothing.
  expected.push_back(0x6E);
  append(info.device_name);
  expected.push_back(0x6A);
  append("public_key");
  // 0x58 is a byte string with a one-byte length, here 32. The key travels raw, not as base64 as
  // in JSON.
  expected.insert(expected.end(), {0x58, 0x20});
  expected.insert(expected.end(), info.public_key.begin(), info.public_key.end());
  expected.push_back(0x6A);
  append("created_at");
  // 1700000000 is 0x6553F100, written as a four-byte big-endian integer after the head 0x1A.
  expected.insert(expected.end(), {0x1A, 0x65, 0x53, 0xF1, 0x00});
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(*codec::from_cbor<DeviceInfo>(bytes), info);
}

TEST(DeviceInfo, JsonReadsThePositionalFormAndEnumObjects) {
  const auto info = sample();
  const std::string positional = fmt::format(R"(["{}","laptop","linux","Ada's \"laptop\"","{}",1700000000])",
                                             encode_device_id(info.device_id), key_b64());
  EXPECT_EQ(*codec::from_json<DeviceInfo>(positional), info);
  // A variant without data may also be written as an object whose only key is its name and whose
  // value is null.
  auto r = codec::from_json<DeviceInfo>(json_with("device_type", R"({"phone": null})"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->device_type, DeviceType::Phone);
  // Lower case and no dashes read; extra keys are skipped.
  std::string bare;
  for (char c : encode_device_id(info.device_id))
    if (c != '-') bare += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto lower = codec::from_json<DeviceInfo>(json_with("device_id", "\"" + bare + "\""));
  ASSERT_TRUE(lower) << lower.error().message;
  EXPECT_EQ(*lower, info);
}

struct Refusal {
  const char* name;
  std::string json;
  std::string error;  // without the position
};

TEST(DeviceInfo, JsonRefusals) {
  // The sample key encodes to the same symbols in both base64 alphabets, so the trailing `=` is
  // the only thing wrong with this text.
  const std::string padded = "\"" + codec::base64_encode(sample().public_key) + "\"";
  // When several things are wrong the expected text shows which is reported: the record without a
  // name also lacks the key and the time, yet only `device_name` is named, and a repeated key is
  // refused before missing fields are considered. Symbols 43 and 47 are the ASCII codes of `+` and
  // `/`.
  const std::vector<Refusal> cases = {
      {"five elements", R"(["AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-A","laptop","linux","n",")" + key_b64() + "\"]",
       "invalid length 5, expected struct DeviceInfo with 6 elements"},
      {"unknown type", json_with("device_type", "\"Desktop\""),
       "unknown variant `Desktop`, expected one of `desktop`, `laptop`, `phone`, `tablet`, `unknown`"},
      {"unknown platform", json_with("platform", "\"Linux\""),
       "unknown variant `Linux`, expected one of `windows`, `android`, `linux`, `macos`, `ios`, `other`"},
      {"type as a number", json_with("device_type", "0"), "expected value"},
      {"enum object with a value", json_with("device_type", R"({"phone": 1})"),
       "invalid type: integer `1`, expected unit"},
      {"padded standard base64", json_with("public_key", padded), "Invalid padding"},
      {"standard alphabet", json_with("public_key", "\"+" + key_b64().substr(1) + "\""),
       "Invalid symbol 43, offset 0."},
      {"standard alphabet slash", json_with("public_key", "\"/" + key_b64().substr(1) + "\""),
       "Invalid symbol 47, offset 0."},
      {"31-byte key",
       json_with("public_key", "\"" + codec::base64url_encode_nopad(std::vector<std::uint8_t>(31)) + "\""),
       "corrupt identity data: public key must be 32 bytes"},
      {"bad id", json_with("device_id", "\"AAAAA\""), "corrupt identity data: device id must encode exactly 16 bytes"},
      {"negative time", json_with("created_at", "-1"), "invalid value: integer `-1`, expected u64"},
      {"missing name", R"({"device_id":"AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-A","device_type":"laptop","platform":"linux"})",
       "missing field `device_name`"},
      {"repeated key", R"({"device_type":"laptop","device_type":"laptop"})", "duplicate field `device_type`"},
      {"not an object", "true", "invalid type: boolean `true`, expected struct DeviceInfo"},
  };
  for (const auto& c : cases) {
    auto r = codec::from_json<DeviceInfo>(c.json);
    ASSERT_FALSE(r) << c.name;
    const auto& m = r.error().message;
    // The position is cut off because columns depend on the generated ids and keys; the next check
    // still demands that one is there.
    EXPECT_EQ(m.substr(0, m.find(" at line ")), c.error) << c.name;
    EXPECT_NE(m.find(" at line 1 column "), std::string::npos) << c.name << ": " << m;
  }
}

TEST(DeviceInfo, CborReadsTheKeyAsAnArrayOfSmallIntegers) {
  const auto info = sample();
  // The same record with the key as an array of 32 small integers.
  std::vector<std::uint8_t> out;
  codec::CborWriter w(out);
  // The count is given up front, so it has to match the six pairs written below.
  w.begin_map(6);
  w.key("device_id");
  w.text(encode_device_id(info.device_id));
  w.key("device_type");
  w.text("laptop");
  w.key("platform");
  w.text("linux");
  w.key("device_name");
  w.text(info.device_name);
  w.key("public_key");
  w.begin_array(32);
  // Values up to 23 take one byte and 24 to 31 take two, so the array covers both integer sizes.
  for (auto b : info.public_key) w.uint(b);
  w.key("created_at");
  w.uint(info.created_at);
  EXPECT_EQ(*codec::from_cbor<DeviceInfo>(out), info);
}

TEST(DeviceInfo, CborRefusals) {
  const auto info = sample();
  // A complete record apart from the key, which gets `n` bytes, so the key's length is the only
  // thing the reader can object to before it finishes.
  auto with_key = [&](std::size_t n) {
    std::vector<std::uint8_t> out;
    codec::CborWriter w(out);
    w.begin_map(6);
    w.key("device_id");
    w.text(encode_device_id(info.device_id));
    w.key("device_type");
    w.text("laptop");
    w.key("platform");
    w.text("linux");
    w.key("device_name");
    w.text("n");
    w.key("public_key");
    w.bytes(std::vector<std::uint8_t>(n, 1));
    w.key("created_at");
    w.uint(1);
    return out;
  };
  auto r = codec::from_cbor<DeviceInfo>(with_key(33));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "corrupt identity data: public key must be 32 bytes");

  // A device id as a byte string is refused.
  std::vector<std::uint8_t> bytes_id;
  {
    codec::CborWriter w(bytes_id);
    // One field is enough: the wrong type is reported when the value is read, before the five
    // missing fields matter.
    w.begin_map(1);
    w.key("device_id");
    w.bytes(std::vector<std::uint8_t>(16));
  }
  auto b = codec::from_cbor<DeviceInfo>(bytes_id);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message, "invalid type: byte array, expected string");

  // The positional form is JSON's only.
  std::vector<std::uint8_t> array = {0x80};
  auto a = codec::from_cbor<DeviceInfo>(array);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message, "invalid type: sequence, expected map");
}

}  // namespace
}  // namespace vhb::identity
