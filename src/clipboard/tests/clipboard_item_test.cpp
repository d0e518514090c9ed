// The Clipboard payload: its exact bytes and the lenient reading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clipboard/clipboard_item.hpp"
#include "clipboard/url_open.hpp"
#include "codec/api.hpp"
#include "testing/hex.hpp"
#include "testing/process.hpp"

namespace vhb::clipboard {
namespace {

// The value read, or a failure of the test with the reader's text.
template <class T>
T must(codec::Result<T> read) {
  if (!read) {
    // ADD_FAILURE marks the test failed but lets it run on, since the fatal ASSERT macros cannot
    // be used in a function that returns a value. The caller then gets a default T.
    ADD_FAILURE() << read.error().message;
    return T{};
  }
  return std::move(*read);
}

// Turns spaced hex into bytes. "A2 63" gives 0xA2 at index 0, skips the space at 2 and reads 0x63
// at 3. A space must not split a pair, and a single digit left at the end is dropped by the loop
// bound.
std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

TEST(ClipboardItemWire, TextItemBytes) {
  const ClipboardItem item{{ClipboardContent::Text{"hi"}}, 1'700'000'000, false};
  const auto bytes = codec::to_cbor(item);
  // Read as CBOR: A3 opens a map of three, 67 is the head of the seven-letter key `content`, and
  // A2 opens the inner map, `type` first. The time 1,700,000,000 is 0x6553F100, so it takes head
  // 1A and four bytes; F4 is false.
  EXPECT_EQ(bytes, hex("A3 67 63 6F 6E 74 65 6E 74 A2 64 74 79 70 65 64 74 65 78 74 64 74 65 78 74 62 68 69 69 63 6F "
                       "70 69 65 64 5F 61 74 1A 65 53 F1 00 69 73 65 6E 73 69 74 69 76 65 F4"));
  EXPECT_EQ(bytes.size(), 54u);
  EXPECT_EQ(must(read_clipboard_item(bytes)), item);
}

TEST(ClipboardItemWire, EveryKindRoundTripsWithTypeFirst) {
  const std::vector<ClipboardItem> items = {
      {{ClipboardContent::Text{"t"}}, 1, false},
      {{ClipboardContent::Url{"https://a.example/"}}, 2, true},
      {{ClipboardContent::ImagePng{{0x89, 'P', 'N', 'G'}}}, 3, false},
      {{ClipboardContent::Html{"<b>x</b>", "x"}}, 4, false},
  };
  const std::vector<std::string> tags = {"text", "url", "image_png", "html"};
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto bytes = codec::to_cbor(items[i]);
    // content map: its header, then "type" and the tag
    const auto content = codec::to_cbor(items[i].content);
    EXPECT_EQ(content[0], i == 3 ? 0xA3 : 0xA2);
    // Byte 1 is the head of `type`, bytes 2 to 5 its letters and byte 6 the head of the tag, which
    // starts at 7. These offsets hold because a text shorter than 24 bytes has a one-byte head;
    // the longest tag, `image_png`, has 9.
    EXPECT_EQ(std::string(content.begin() + 2, content.begin() + 6), "type");
    EXPECT_EQ(std::string(content.begin() + 7, content.begin() + 7 + static_cast<long>(tags[i].size())), tags[i]);
    EXPECT_EQ(must(read_clipboard_item(bytes)), items[i]) << tags[i];
  }
}

TEST(ClipboardItemWire, ReadingIsLenient) {
  // {"sensitive": true, "x": 1, "content": {"text": "a", "type": h'74657874'}, "copied_at": 7}
  const auto reordered =
      hex("A4 69 73 65 6E 73 69 74 69 76 65 F5 61 78 01 67 63 6F 6E 74 65 6E 74 A2 64 74 65 78 74 "
          "61 61 64 74 79 70 65 44 74 65 78 74 69 63 6F 70 69 65 64 5F 61 74 07");
  // The outer keys are out of order, `x` is unknown, and the tag is a byte string (44) that comes
  // after the field it governs, so the reader cannot count on knowing the kind before it meets
  // `text`.
  auto read = read_clipboard_item(reordered);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (ClipboardItem{{ClipboardContent::Text{"a"}}, 7, true}));
}

TEST(ClipboardItemWire, Refusals) {
  // Each input is well-formed CBOR with one thing wrong, so the refusal comes from the item's own
  // rules: a missing `sensitive` is not taken as false, and 20 encodes -1, which an unsigned time
  // cannot hold.
  const struct {
    const char* name;
    std::string hex;
  } cases[] = {
      // {"content": {"type": "text", "text": "a"}, "copied_at": 7}
      {"no sensitive",
       "A2 67 63 6F 6E 74 65 6E 74 A2 64 74 79 70 65 64 74 65 78 74 64 74 65 78 74 61 61 69 63 6F 70 "
       "69 65 64 5F 61 74 07"},
      // {"content": {"type": "rtf", "text": "a"}, "copied_at": 7, "sensitive": false}
      {"unknown tag",
       "A3 67 63 6F 6E 74 65 6E 74 A2 64 74 79 70 65 63 72 74 66 64 74 65 78 74 61 61 69 63 6F 70 69 65 "
       "64 5F 61 74 07 69 73 65 6E 73 69 74 69 76 65 F4"},
      // {"content": {"type": "url"}, "copied_at": 7, "sensitive": false}
      {"tag without its field",
       "A3 67 63 6F 6E 74 65 6E 74 A1 64 74 79 70 65 63 75 72 6C 69 63 6F 70 69 65 64 5F 61 "
       "74 07 69 73 65 6E 73 69 74 69 76 65 F4"},
      // {"content": {"type": "text", "text": "a"}, "copied_at": -1, "sensitive": false}
      {"negative copied_at",
       "A3 67 63 6F 6E 74 65 6E 74 A2 64 74 79 70 65 64 74 65 78 74 64 74 65 78 74 61 61 69 63 6F "
       "70 69 65 64 5F 61 74 20 69 73 65 6E 73 69 74 69 76 65 F4"},
  };
  for (const auto& c : cases) EXPECT_FALSE(read_clipboard_item(hex(c.hex))) << c.name;
}

TEST(UrlOpenWire, TitleOptionalOtherKeysIgnored) {
  EXPECT_EQ(must(codec::from_cbor<UrlOpen>(codec::to_cbor(UrlOpen{"https://a.example/", "A"}))),
            (UrlOpen{"https://a.example/", "A"}));
  // {"url": "u", "zz": 0}
  auto bare = codec::from_cbor<UrlOpen>(hex("A2 63 75 72 6C 61 75 62 7A 7A 00"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, (UrlOpen{"u", std::nullopt}));
  // {"title": "t"} and {"url": "u", "url": "v"}
  EXPECT_EQ(codec::from_cbor<UrlOpen>(hex("A1 65 74 69 74 6C 65 61 74")).error().message, "missing field `url`");
  // A repeated known key is an error rather than the last one winning, although unknown keys such
  // as `zz` above are skipped.
  EXPECT_EQ(codec::from_cbor<UrlOpen>(hex("A2 63 75 72 6C 61 75 63 75 72 6C 61 76")).error().message,
            "duplicate field `url`");
}

// cbor2 reads each item as the wire table says, and writes it back reordered,
// with an extra outer key and the tag as a byte string, which we read as the same item.
TEST(ClipboardItemWire, Cbor2BothWays) {
  // The times cover several CBOR integer widths: 0 sits in the head, 24 is the first value that
  // needs an extra byte, 1,700,000,000 takes four and the largest 64-bit value takes eight.
  const std::vector<ClipboardItem> items = {
      {{ClipboardContent::Text{"hi \u00e9"}}, 1'700'000'000, false},
      {{ClipboardContent::Url{"https://a.example/p?q"}}, 0, true},
      {{ClipboardContent::ImagePng{{0x89, 'P', 'N', 'G', 0, 255}}}, 18'446'744'073'709'551'615u, false},
      {{ClipboardContent::Html{"<b>x</b>", "x"}}, 24, true},
  };
  std::string input;
  for (const auto& item : items) input += testing::to_hex(encode_clipboard_item(item)) + "\n";
  // Python dicts keep insertion order, so the list comparisons check key order on the wire, and
  // comparing `dumps(v)` with `raw` checks that heads are as short as cbor2 makes them. A failed
  // assert gives a non-zero exit code. One line is printed for each line read, so the loop below
  // can pair answers with items by index.
  const char* script = R"(
import sys, cbor2
fields = {"text": ["text"], "url": ["url"], "image_png": ["png"], "html": ["html", "text"]}
for line in sys.stdin:
    raw = bytes.fromhex(line.strip())
    v = cbor2.loads(raw)
    assert list(v) == ["content", "copied_at", "sensitive"], list(v)
    c = v["content"]
    assert list(c) == ["type"] + fields[c["type"]], list(c)
    assert cbor2.dumps(v) == raw
    back = {"zz": [1, 2], "sensitive": v["sensitive"], "copied_at": v["copied_at"]}
    content = {k: c[k] for k in reversed(fields[c["type"]])}
    content["type"] = c["type"].encode()
    back["content"] = content
    print(cbor2.dumps(back).hex())
)";
  const auto result = testing::run_process({testing::kSystemPython, "-c", script}, input);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::size_t index = 0;
  std::string_view rest = result.out;
  while (!rest.empty() && index < items.size()) {
    const auto lf = rest.find('\n');
    auto read = read_clipboard_item(testing::from_hex(rest.substr(0, lf)));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, items[index]) << index;
    ++index;
    // Without a final newline `lf` is npos, and npos + 1 would wrap to 0 and leave the same line
    // to be read again, so the rest is dropped whole.
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  }
  EXPECT_EQ(index, items.size());
}

}  // namespace
}  // namespace vhb::clipboard
