/*
 * Pins the wire bytes of the small session payloads and of the stream preface, and checks what
 * their decoders accept. Payloads are CBOR maps with text keys, so the expected bytes are built by
 * hand from a head byte followed by the text. The reading tests write CBOR that the encoder itself
 * would not produce, to cover extra, repeated, unknown and missing input.
 */
#include "session/payloads.hpp"

#include <gtest/gtest.h>

#include "codec/cbor_writer.hpp"
#include "session/stream_preface.hpp"

namespace vhb::session {
namespace {

using protocol::Capability;

// Takes ints so that hexadecimal literals can be listed without a cast at each call. Values must
// fit in a byte, because the conversion keeps the low eight bits.
std::vector<std::uint8_t> bytes_of(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// Appends the characters without a CBOR head, so the caller has to push the length byte first.
void append_text(std::vector<std::uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

TEST(PayloadsTest, SessionAcceptBetweenTwoDevicesOfThisVersion) {
  const SessionAcceptPayload accept{negotiate_capabilities(local_capabilities(), local_capabilities())};
  const auto bytes = encode_payload(accept);
  // A CBOR map of up to 23 entries starts with 0xA0 plus the count and a text of up to 23 bytes
  // with 0x60 plus its length. So 0xA1 opens one entry, 0x6A a 10-letter key and 0xB1 the 17
  // agreed capabilities. Only the first two are spelled out, which fixes the order in which they
  // are written.
  std::vector<std::uint8_t> expected = {0xA1, 0x6A};
  append_text(expected, "negotiated");
  expected.push_back(0xB1);
  expected.push_back(0x6D);
  append_text(expected, "file_transfer");
  expected.push_back(0x01);
  expected.push_back(0x69);
  append_text(expected, "clipboard");
  expected.push_back(0x02);
  ASSERT_GT(bytes.size(), expected.size());
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(expected.size())),
            expected);
  auto back = decode_payload<SessionAcceptPayload>(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, accept);

  // 0xA0 is an empty map: well-formed CBOR, but without the required field.
  auto missing = decode_payload<SessionAcceptPayload>(bytes_of({0xA0}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "protocol: decode: missing field `negotiated`");
}

TEST(PayloadsTest, StreamHeaderNamesItsCapability) {
  EXPECT_EQ(encode_payload(StreamHeader{Capability::Url}),
            bytes_of({0xA1, 0x64, 0x6B, 0x69, 0x6E, 0x64, 0x63, 0x75, 0x72, 0x6C}));
  for (auto c : protocol::all_capabilities()) {
    const auto bytes = encode_payload(StreamHeader{c});
    const auto name = codec::wire_name(c);
    // Six bytes come before the name: the map head, the head of the key and the four letters of
    // "kind". One more byte holds the name's length, which works as 0x60 plus length only for
    // names of at most 23 letters.
    ASSERT_EQ(bytes.size(), 6 + 1 + name.size());
    EXPECT_EQ(bytes[6], 0x60 + name.size());
    EXPECT_EQ(std::string(bytes.begin() + 7, bytes.end()), name);
    EXPECT_EQ(decode_payload<StreamHeader>(bytes)->kind, c);
  }
}

TEST(PayloadsTest, StreamHeaderReading) {
  // Lets a case write its own CBOR and hands the bytes to the decoder.
  auto header = [](auto build) {
    std::vector<std::uint8_t> out;
    codec::CborWriter w(out);
    build(w);
    return decode_payload<StreamHeader>(out);
  };
  // An unknown key is skipped together with its whole nested value. Otherwise the decoder would
  // take the inside of the array for the next key.
  auto extra = header([](codec::CborWriter& w) {
    w.begin_map(2);
    w.text("extra");
    w.begin_array(2);
    w.uint(1);
    w.null();
    w.text("kind");
    w.text("print");
  });
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->kind, Capability::Print);
  // A repeated key is refused rather than letting the first or last value win.
  auto twice = header([](codec::CborWriter& w) {
    w.begin_map(2);
    w.text("kind");
    w.text("print");
    w.text("kind");
    w.text("url");
  });
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().display(), "protocol: decode: duplicate field `kind`");
  auto unknown = header([](codec::CborWriter& w) {
    w.begin_map(1);
    w.text("kind");
    w.text("teleport");
  });
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().display().starts_with("protocol: decode: unknown variant `teleport`"))
      << unknown.error().display();
  EXPECT_FALSE(header([](codec::CborWriter& w) { w.uint(3); }));
}

TEST(PayloadsTest, ClosePayload) {
  std::vector<std::uint8_t> expected = {0xA1, 0x66};
  append_text(expected, "reason");
  expected.push_back(0x62);
  append_text(expected, "ok");
  EXPECT_EQ(encode_payload(ClosePayload{"ok"}), expected);
  EXPECT_FALSE(decode_payload<ClosePayload>(bytes_of({0xF6})));
}

TEST(PayloadsTest, EmptyPayloadIsNull) {
  EXPECT_EQ(encode_payload(EmptyPayload{}), bytes_of({0xF6}));
  // Reading also takes CBOR's undefined (0xF7) as empty, although writing produces null (0xF6). An
  // empty map is not an empty payload.
  EXPECT_TRUE(decode_payload<EmptyPayload>(bytes_of({0xF7})));
  EXPECT_FALSE(decode_payload<EmptyPayload>(bytes_of({0xA0})));
}

TEST(StreamPrefaceTest, MagicThenPurpose) {
  EXPECT_EQ(encode_stream_preface(StreamPurpose::Session), (std::array<std::uint8_t, 5>{'V', 'H', 'B', 1, 1}));
  EXPECT_EQ(parse_stream_preface(encode_stream_preface(StreamPurpose::Pairing)), StreamPurpose::Pairing);
  // This purpose can be encoded but is refused when parsed, so such a preface does not open a
  // stream here.
  EXPECT_FALSE(parse_stream_preface(encode_stream_preface(StreamPurpose::FeatureStream)));
  const std::array<std::uint8_t, 5> wrong_magic = {'V', 'H', 'C', 1, 1};
  EXPECT_FALSE(parse_stream_preface(wrong_magic));
}

}  // namespace
}  // namespace vhb::session
