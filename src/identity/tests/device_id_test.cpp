/*
 * Pins down the text form of a 16-byte device id and how ids and key fingerprints are derived from
 * a public key. The text is 26 base-32 symbols in dashed groups of five. Encoding is checked
 * against hand-worked strings, parsing by round trips and a table of refusals, and the codec cases
 * show that JSON and CBOR carry that same text. Derivations are compared with the b3sum program,
 * run as a child process at /usr/bin/b3sum, so these tests need it installed there.
 */
#include "identity/device_id.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "codec/api.hpp"
#include "crypto/random.hpp"
#include "identity/public_key.hpp"
#include "testing/process.hpp"
#include "testing/hex.hpp"
#include "identity/tests/device_ids.hpp"

namespace vhb::identity {
namespace {

// 26 symbols carry 130 bits but an id has 128, so the last symbol holds three id bits and two zero
// bits. With all bits set it is 11100 = 28, written 6, while the full symbols are 11111 = 31,
// written 9.
TEST(DeviceId, TextFormOfTheExtremes) {
  EXPECT_EQ(encode_device_id(testing::filled_device_id(0)), "AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-A");
  EXPECT_EQ(encode_device_id(testing::filled_device_id(0xFF)), "99999-99999-99999-99999-99999-6");
}

TEST(DeviceId, TextFormReadsFiveBitsAtATimeMostSignificantFirst) {
  // The other fourteen bytes are not set here; the expected run of A needs a default DeviceId to
  // be all zero.
  DeviceId id;
  id.bytes[0] = 0x08;   // 00001 000...: the second symbol of the alphabet first
  // The last three id bits are 001, and two zero bits fill the symbol: 00100 = 4, which is E.
  id.bytes[15] = 0x01;  // the last byte's low bit lands in the 26th symbol's third bit
  EXPECT_EQ(encode_device_id(id), "BAAAA-AAAAA-AAAAA-AAAAA-AAAAA-E");
}

TEST(DeviceId, RandomIdsRoundTripInEveryAcceptedSpelling) {
  for (int i = 0; i < 200; ++i) {
    DeviceId id;
    crypto::random_bytes(id.bytes);
    const std::string text = encode_device_id(id);
    ASSERT_EQ(text.size(), kDeviceIdTextSize);
    std::string lower, bare;
    for (char c : text) {
      lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (c != '-') bare += c;
    }
    EXPECT_EQ(*parse_device_id(text), id);
    EXPECT_EQ(*parse_device_id(lower), id);
    EXPECT_EQ(*parse_device_id(bare), id);
    // Dashes are skipped wherever they stand, even leading, doubled or trailing, so grouping is
    // not part of what the parser checks.
    EXPECT_EQ(*parse_device_id("--" + bare.substr(0, 3) + "-" + bare.substr(3) + "---"), id);
  }
}

struct ParseCase {
  std::string text;
  std::string error;  // empty: parses to sixteen zero bytes
};

// Symbols are judged from left to right: "A?" is refused for its character although it is also too
// short, while a 27th symbol is "too long" before anyone asks whether it is valid. Length and
// left-over bits are judged last.
TEST(DeviceId, ParseRefusalsNameTheFirstProblem) {
  const std::string a25(25, 'A');
  // 25 symbols give 125 bits, one symbol short of 16 bytes. A 26th symbol of B (00001) or C
  // (00010) sets one of the two spare bits and is refused, so two different texts cannot stand for
  // the same id. A refused letter is reported in upper case, and a multi-byte character is
  // reported whole.
  const std::vector<ParseCase> cases = {
      {"", "device id must encode exactly 16 bytes"},
      {a25, "device id must encode exactly 16 bytes"},
      {"AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-AA", "device id too long"},
      {std::string(26, 'A') + "?", "device id too long"},
      {std::string(26, 'a'), ""},
      {a25 + "B", "device id must encode exactly 16 bytes"},
      {a25 + "C", "device id must encode exactly 16 bytes"},  // C = 00010: a left-over bit set
      {"AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-I", "bad device id char I"},
      {"AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-i", "bad device id char I"},
      {"AAAAA-AAAAA-AAAAA-AAAAA-AAAAA- ", "bad device id char  "},
      {"AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-O", "bad device id char O"},
      {"AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-u", "bad device id char U"},
      {"AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-\xC3\xA9", "bad device id char \xC3\xA9"},
      {"A?", "bad device id char ?"},
  };
  for (const auto& c : cases) {
    auto r = parse_device_id(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().display();
      EXPECT_EQ(*r, testing::filled_device_id(0)) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().kind(), IdentityError::Kind::corrupt);
      EXPECT_EQ(r.error().display(), "corrupt identity data: " + c.error) << c.text;
    }
  }
}

TEST(DeviceId, FormattingIgnoresWidthAndFill) {
  EXPECT_EQ(fmt::format("[{}]", testing::filled_device_id(0)), "[AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-A]");
  // A width of 40 would add nine blanks to the 31 characters if it were honoured.
  EXPECT_EQ(fmt::format("[{:>40}]", testing::filled_device_id(0)), "[AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-A]");
  EXPECT_EQ(fmt::format("[{:*<3}]", testing::filled_device_id(0)), "[AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-A]");
}

TEST(DeviceId, TravelsAsItsTextInCborAndJson) {
  EXPECT_EQ(codec::to_json(testing::filled_device_id(0)), "\"AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-A\"");
  auto cbor = codec::to_cbor(testing::filled_device_id(0xFF));
  // A CBOR text of 31 bytes needs the two-byte head 0x78 0x1F, hence 2 + 31 = 33.
  ASSERT_EQ(cbor.size(), 33u);
  EXPECT_EQ(cbor[0], 0x78);
  EXPECT_EQ(cbor[1], 0x1F);
  EXPECT_EQ(*codec::from_cbor<DeviceId>(cbor), testing::filled_device_id(0xFF));
  auto bad = codec::from_json<DeviceId>("\"AAAAA\"");
  ASSERT_FALSE(bad);
  // The parser's message gets the reader's position: column 7 is the closing quote of the
  // seven-character document.
  EXPECT_EQ(bad.error().message, "corrupt identity data: device id must encode exactly 16 bytes at line 1 column 7");
}

// The derivations checked against the independent b3sum tool.
std::string b3sum_derive(std::string_view context, const PublicKey& key) {
  auto r = testing::run_process({"/usr/bin/b3sum", "--derive-key", std::string(context), "--no-names"},
                                std::string(reinterpret_cast<const char*>(key.data()), key.size()));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // b3sum prints 32 bytes as 64 hex digits; the cut drops the line end after them.
  return r.out.substr(0, 64);
}

TEST(DeviceId, DerivationMatchesB3sum) {
  for (int i = 0; i < 5; ++i) {
    PublicKey key;
    crypto::random_bytes(key);
    const std::string expected = b3sum_derive("vhb-device-id-v1", key);
    // The id is the first 16 bytes of the derived output, hence 32 hex digits.
    EXPECT_EQ(testing::to_hex(device_id_from_public_key(key).bytes), expected.substr(0, 32));

    // The fingerprint has its own context string, so it is not a prefix of the id. It shows the
    // first 8 bytes as 16 upper-case digits in groups of four.
    const std::string fp = b3sum_derive("vhb-fingerprint-v1", key);
    std::string upper;
    for (char c : fp.substr(0, 16)) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(key_fingerprint(key),
              upper.substr(0, 4) + ":" + upper.substr(4, 4) + ":" + upper.substr(8, 4) + ":" + upper.substr(12, 4));
  }
}

TEST(DeviceId, FingerprintShape) {
  for (int i = 0; i < 50; ++i) {
    PublicKey key;
    crypto::random_bytes(key);
    const std::string fp = key_fingerprint(key);
    // 16 digits and three colons; the colons fall at 4, 9 and 14.
    ASSERT_EQ(fp.size(), 19u);
    for (std::size_t k = 0; k < fp.size(); ++k) {
      if (k == 4 || k == 9 || k == 14) {
        EXPECT_EQ(fp[k], ':');
      } else {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(fp[k])) || (fp[k] >= 'A' && fp[k] <= 'F')) << fp;
      }
    }
  }
}

TEST(DeviceId, PublicKeyFromSliceWantsExactly32Bytes) {
  std::vector<std::uint8_t> bytes(32, 7);
  EXPECT_TRUE(public_key_from_slice(bytes));
  for (std::size_t n : {0u, 31u, 33u}) {
    bytes.assign(n, 7);
    auto r = public_key_from_slice(bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "corrupt identity data: public key must be 32 bytes");
  }
}

}  // namespace
}  // namespace vhb::identity
