/*
 * Pins the envelope's CBOR bytes and the reader's behaviour on input that departs from them.
 * Encoding is compared with literal hex, and the separately built head is checked against the
 * whole envelope. The error payload tests cover the accepted variations, the exact refusal texts
 * and the nesting limit. The last test follows an envelope through `expect`, where a received
 * error becomes a peer error.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "protocol/envelope.hpp"
#include "testing/hex.hpp"

namespace vhb::protocol {
namespace {

// Each byte is written with a space after it, so the last space is dropped; empty input would have
// none to drop.
std::string spaced_hex(std::span<const std::uint8_t> b) {
  std::string s;
  for (auto x : b) s += fmt::format("{:02X} ", x);
  if (!s.empty()) s.pop_back();
  return s;
}

TEST(Envelope, EncodesByteForByte) {
  Envelope e;
  e.v = 1;
  e.id = 0;
  for (std::uint8_t i = 0; i < 16; ++i) e.sid[i] = i;
  e.ty = MessageType::Ping;
  e.ts = 1'700'000'000'000;
  e.p = {0xF6};
  // The timestamp needs the 8-byte integer form, 1B, as 1,700,000,000,000 is 0x18BCFE56800. The
  // payload's single byte F6 is wrapped in a byte string, 41 F6, and not embedded as a CBOR null.
  EXPECT_EQ(spaced_hex(encode_envelope(e)),
            "A6 61 76 01 62 69 64 00 63 73 69 64 50 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 62 74 79 03 62 "
            "74 73 1B 00 00 01 8B CF E5 68 00 61 70 41 F6");
  auto back = decode_envelope(encode_envelope(e));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->ts, e.ts);
  EXPECT_EQ(back->sid, e.sid);

  // Larger values move to longer heads: 300 is 0x012C and takes 19 01 2C, type 0x0201 takes 19 02
  // 01, and a 30-byte payload takes 58 1E.
  e.id = 300;
  e.ty = MessageType::FileOffer;
  e.p.assign(30, 0);
  const auto b = spaced_hex(encode_envelope(e));
  EXPECT_NE(b.find("62 69 64 19 01 2C"), std::string::npos);
  EXPECT_NE(b.find("62 74 79 19 02 01"), std::string::npos);
  EXPECT_NE(b.find("61 70 58 1E"), std::string::npos);
  e.p.clear();
  EXPECT_EQ(encode_envelope(e).back(), 0x40) << "an empty payload is still written";
  // 23 is the largest number that fits in the initial byte (17); 24 needs a byte of its own after
  // 18.
  for (auto [id, h] : {std::pair{23ull, "62 69 64 17"}, std::pair{24ull, "62 69 64 18 18"}}) {
    e.id = id;
    EXPECT_NE(spaced_hex(encode_envelope(e)).find(h), std::string::npos) << id;
  }
  e.p.assign(65536, 1);
  const auto large = encode_envelope(e);
  // The envelope's head takes 55 bytes here, so the first 60 include the payload's length, and the
  // 65536 payload bytes need not be printed.
  EXPECT_NE(spaced_hex(std::span(large).first(60)).find("61 70 5A 00 01 00 00"), std::string::npos);
}

TEST(Envelope, AHeadAndItsPayloadAreTheEnvelope) {
  // The sizes sit on both sides of each change in the CBOR length form: 23/24, 255/256 and
  // 65535/65536.
  for (const std::size_t size : {0, 1, 23, 24, 255, 256, 65535, 65536, 1 << 20}) {
    Envelope e;
    e.id = size + 1;
    e.sid.fill(0x5A);
    e.ty = MessageType::FbData;
    e.ts = 1700000000123;
    // The head is built while `e.p` is still empty, so the payload length can come only from
    // `size`.
    std::vector<std::uint8_t> head = encode_envelope_head(e, size);
    e.p.assign(size, 0xC3);
    head.insert(head.end(), e.p.begin(), e.p.end());
    EXPECT_EQ(head, encode_envelope(e)) << size;
  }
}

TEST(Envelope, ReaderRefusesUnknownTypesAndShortSessionIds) {
  Envelope e;
  e.ty = MessageType::Ping;
  e.p = {0xF6};
  auto bytes = encode_envelope(e);
  // Make the type 0x0400: "ty" 03 -> 19 04 00.
  auto text = spaced_hex(bytes);
  auto pos = text.find("62 74 79 03");
  ASSERT_NE(pos, std::string::npos);
  // The 11 characters replaced are the four bytes "62 74 79 03" with their three spaces. 0x0400
  // falls in the printing family's range but has no type.
  text.replace(pos, 11, "62 74 79 19 04 00");
  auto bad_type = decode_envelope(testing::from_hex(text));
  ASSERT_FALSE(bad_type);
  EXPECT_EQ(bad_type.error().display(), "decode: unknown message type 0x0400");
  // A 15-byte sid.
  auto short_sid = testing::from_hex(
      "A6 61 76 01 62 69 64 00 63 73 69 64 4F 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 62 74 79 03 62 74 73 00 61 "
      "70 41 F6");
  // The head 4F announces 15 bytes, so the CBOR itself is well formed and the refusal comes from
  // the length of the id.
  auto r = decode_envelope(short_sid);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("expected 16 bytes"), std::string::npos) << r.error().display();
}

TEST(ErrorPayload, TheExampleDecodesAndEncodes) {
  const auto example =
      testing::from_hex("A2 64 63 6F 64 65 6D 6E 6F 74 5F 73 75 70 70 6F 72 74 65 64 67 6D 65 73 73 61 67 65 60");
  ASSERT_EQ(example.size(), 29u);
  auto p = decode_cbor<ErrorPayload>(example);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (ErrorPayload{ErrorCode::NotSupported, ""}));
  EXPECT_EQ(encode_cbor(*p), example);
  auto trailing = example;
  // Bytes after the first complete item are ignored.
  trailing.push_back(0x00);
  EXPECT_TRUE(decode_cbor<ErrorPayload>(trailing));

  struct Case {
    std::string hex, error;
  };
  // In order: no message, the code as a byte string (48 where text has 68), a code with a capital
  // R, and null in place of the map.
  const std::vector<Case> refused = {
      {"A1 64 63 6F 64 65 68 72 65 6A 65 63 74 65 64", "decode: missing field `message`"},
      {"A2 64 63 6F 64 65 48 52 65 6A 65 63 74 65 64 67 6D 65 73 73 61 67 65 60",
       "decode: invalid type: byte array, expected enum"},
      {"A2 64 63 6F 64 65 68 52 65 6A 65 63 74 65 64 67 6D 65 73 73 61 67 65 60",
       "decode: unknown variant `Rejected`, expected one of `unauthorized`, `not_supported`, `rejected`, "
       "`bad_request`, `too_large`, `cancelled`, `internal`, `version_mismatch`"},
      {"F6", "decode: invalid type: null, expected map"},
  };
  for (auto& c : refused) {
    auto r = decode_cbor<ErrorPayload>(testing::from_hex(c.hex));
    ASSERT_FALSE(r) << c.hex;
    EXPECT_EQ(r.error().display(), c.error) << c.hex;
  }
  // Keys in the other order, an extra key, indefinite lengths.
  auto other = testing::from_hex(
      "BF 67 6D 65 73 73 61 67 65 7F 61 68 61 69 FF 66 64 65 74 61 69 6C A1 61 78 80 64 63 6F 64 65 68 72 65 6A 65 63 "
      "74 65 64 FF");
  auto o = decode_cbor<ErrorPayload>(other);
  ASSERT_TRUE(o) << o.error().display();
  // The message came as two chunks, "h" and "i", which the reader joins; the extra key and its
  // nested value are skipped.
  EXPECT_EQ(*o, (ErrorPayload{ErrorCode::Rejected, "hi"}));
}

TEST(ErrorPayload, NestingOf256DecodesAnd257DoesNot) {
  for (std::size_t depth : {256u, 257u}) {
    // {"x": [[[...]]], "code": .., "message": ..}: the map is level 1.
    std::vector<std::uint8_t> b = {0xA3, 0x61, 'x'};
    // Pushes depth - 1 array heads and then turns the innermost into an empty array. For 256 that
    // is 254 times 81 and one 80, which makes 255 arrays inside the map.
    for (std::size_t i = 1; i < depth; ++i) b.push_back(0x81);
    b.back() = 0x80;
    // The remaining two of the three entries: code "rejected" and an empty message.
    auto tail = testing::from_hex("64 63 6F 64 65 68 72 65 6A 65 63 74 65 64 67 6D 65 73 73 61 67 65 60");
    b.insert(b.end(), tail.begin(), tail.end());
    auto r = decode_cbor<ErrorPayload>(b);
    EXPECT_EQ(bool(r), depth == 256) << depth;
  }
}

TEST(Envelope, ExpectPassesTurnsErrorsAndRefuses) {
  Envelope pong;
  pong.ty = MessageType::Pong;
  pong.p = {0xF6};
  EXPECT_TRUE(pong.expect(MessageType::Pong));
  auto wrong = pong.expect(MessageType::Ping);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "expected Ping, got Pong");
  Envelope err;
  err.ty = MessageType::Error;
  err.p = encode_cbor(ErrorPayload{ErrorCode::TooLarge, "big"});
  auto peer = err.expect(MessageType::Pong);
  ASSERT_FALSE(peer);
  EXPECT_EQ(peer.error().kind(), ProtocolError::Kind::Peer);
  EXPECT_EQ(peer.error().payload(), (ErrorPayload{ErrorCode::TooLarge, "big"}));
  EXPECT_TRUE(err.expect(MessageType::Error)) << "Error itself can be expected";
  // Null is no error payload, yet the peer did report an error, so `expect` substitutes an
  // internal one with a fixed text.
  err.p = {0xF6};
  EXPECT_EQ(err.expect(MessageType::Pong).error().payload(), (ErrorPayload{ErrorCode::Internal, "unreadable error"}));
}

}  // namespace
}  // namespace vhb::protocol
