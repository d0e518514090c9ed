// The DropPush payload: "kind" first when written, anywhere when read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/api.hpp"
#include "drop/drop_push.hpp"

namespace vhb::drop {
namespace {

TEST(DropPushWire, EachKindRoundTripsWithKindFirst) {
  // The header is the CBOR map byte, 0xA0 plus the number of pairs: kind, content and ttl_secs
  // make 0xA3, while "files" has no content and makes 0xA2.
  const struct {
    DropPush push;
    std::uint8_t header;
    std::string kind;
  } cases[] = {
      {{DropPush::Text{"note", 60}}, 0xA3, "text"},
      {{DropPush::Url{"https://a.example/", 3600}}, 0xA3, "url"},
      {{DropPush::Files{600}}, 0xA2, "files"},
  };
  for (const auto& c : cases) {
    const auto bytes = codec::to_cbor(c.push);
    EXPECT_EQ(bytes[0], c.header);
    // Byte 1 is the length header of the key, so "kind" fills bytes 2 to 5. Byte 6 is the header
    // of its value, which starts at byte 7; one header byte is enough for strings under 24 bytes.
    EXPECT_EQ(std::string(bytes.begin() + 2, bytes.begin() + 6), "kind");
    EXPECT_EQ(std::string(bytes.begin() + 7, bytes.begin() + 7 + static_cast<long>(c.kind.size())), c.kind);
    auto read = read_drop_push(bytes);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, c.push) << c.kind;
  }
}

// The payloads are built by hand because the writer puts "kind" first and cannot produce them.
// 0x60 plus the length starts a short string, so 0x68 precedes "ttl_secs" and 0x64 "kind"; 0x05 is
// the number 5.
TEST(DropPushWire, KindAnywhereAndRefusals) {
  // {"ttl_secs": 5, "kind": "files"}
  const std::vector<std::uint8_t> late = {0xA2, 0x68, 't', 't', 'l', '_',  's', 'e', 'c', 's', 0x05,
                                          0x64, 'k',  'i', 'n', 'd', 0x65, 'f', 'i', 'l', 'e', 's'};
  auto read = read_drop_push(late);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (DropPush{DropPush::Files{5}}));
  // {"kind": "blob", "ttl_secs": 5}
  const std::vector<std::uint8_t> unknown = {0xA2, 0x64, 'k', 'i', 'n', 'd', 0x64, 'b', 'l', 'o', 'b',
                                             0x68, 't',  't', 'l', '_', 's', 'e',  'c', 's', 0x05};
  EXPECT_EQ(read_drop_push(unknown).error().message, "unknown variant `blob`, expected one of `text`, `url`, `files`");
  // {"kind": "text", "ttl_secs": 5}: no text
  const std::vector<std::uint8_t> no_text = {0xA2, 0x64, 'k', 'i', 'n', 'd', 0x64, 't', 'e', 'x', 't',
                                             0x68, 't',  't', 'l', '_', 's', 'e',  'c', 's', 0x05};
  EXPECT_EQ(read_drop_push(no_text).error().message, "missing field `text`");
  // {"ttl_secs": 5}
  const std::vector<std::uint8_t> no_kind = {0xA1, 0x68, 't', 't', 'l', '_', 's', 'e', 'c', 's', 0x05};
  // Without "kind" there is no variant to choose, so the valid ttl_secs does not help.
  EXPECT_EQ(read_drop_push(no_kind).error().message, "missing field `kind`");
}

}  // namespace
}  // namespace vhb::drop
