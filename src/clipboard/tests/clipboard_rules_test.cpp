// Validation, copied text becoming a link, and the peer's clipboard level.
#include "clipboard/clipboard_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clipboard/png_header.hpp"

namespace vhb::clipboard {
namespace {

using Png = std::vector<std::uint8_t>;

// A PNG signature and IHDR of the given size, padded to `total` bytes.
Png png_with_size(std::uint32_t w, std::uint32_t h, std::size_t total = 33) {
  // Laid out as PNG has it: 8 signature bytes, the big-endian chunk length 13, the chunk name,
  // then width at 16 and height at 20. 33 bytes also cover the rest of IHDR and its checksum;
  // those stay zero, so a case that passes shows they are not checked.
  Png p = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (const std::uint32_t v : {w, h}) {
    for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  // std::max keeps the 24 bytes already written, so a smaller `total` does not cut the header;
  // png_prefix is there for shorter input.
  p.resize(std::max(total, p.size()), 0);
  return p;
}

Png png_prefix(std::size_t n) {
  Png p = png_with_size(1, 1);
  p.resize(n);
  return p;
}

ClipboardContent text(std::string t) { return {ClipboardContent::Text{std::move(t)}}; }
ClipboardContent link(std::string u) { return {ClipboardContent::Url{std::move(u)}}; }
ClipboardContent image(Png p) { return {ClipboardContent::ImagePng{std::move(p)}}; }
ClipboardContent html(std::string h, std::string t) { return {ClipboardContent::Html{std::move(h), std::move(t)}}; }

TEST(PngHeader, Cases) {
  const std::string too_wide = "image is 16385\u00d71; the limit is 16384 px per side and 40 megapixels";
  // 29 bytes is the least that passes: signature 8, length 4, name 4 and IHDR data 13, without the
  // checksum. The two limits are tried apart: 16385 by 1 and 20000 by 100 break only the side
  // limit, while 8000 by 5001 has short sides but 40,008,000 pixels; 8000 by 5000 is exactly
  // 40,000,000 and passes.
  const struct {
    const char* name;
    Png data;
    std::string error;  // empty: passes
  } cases[] = {
      {"7 bytes", png_prefix(7), "image is not a PNG"},
      {"no signature", Png(40, 0), "image is not a PNG"},
      {"signature alone", png_prefix(8), "PNG header is truncated"},
      {"28 bytes", png_with_size(1, 1, 28), "PNG header is truncated"},
      {"29 bytes", png_with_size(1, 1, 29), ""},
      {"not IHDR",
       [] {
         auto p = png_with_size(1, 1);
         p[12] = 'X';
         return p;
       }(),
       "PNG does not start with IHDR"},
      {"IHDR length 14",
       [] {
         auto p = png_with_size(1, 1);
         // Index 11 is the low byte of the big-endian chunk length, so 13 becomes 14.
         p[11] = 14;
         return p;
       }(),
       "PNG does not start with IHDR"},
      {"zero height before the limits", png_with_size(20000, 0), "PNG has no pixels"},
      {"zero width", png_with_size(0, 5), "PNG has no pixels"},
      {"side 16384", png_with_size(16384, 1), ""},
      {"side 16385", png_with_size(16385, 1), too_wide},
      {"tall 16385", png_with_size(1, 16385),
       "image is 1\u00d716385; the limit is 16384 px per side and 40 megapixels"},
      {"20000 by 100", png_with_size(20000, 100),
       "image is 20000\u00d7100; the limit is 16384 px per side and 40 megapixels"},
      {"40 megapixels", png_with_size(8000, 5000), ""},
      {"one row more", png_with_size(8000, 5001),
       "image is 8000\u00d75001; the limit is 16384 px per side and 40 megapixels"},
  };
  for (const auto& c : cases) {
    const auto checked = check_png_header(c.data);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << (checked ? "" : checked.error());
    } else {
      // Fatal, because error() on the next line needs a failed result.
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), c.error) << c.name;
    }
  }
  // Unequal sides would show a swap of width and height.
  EXPECT_EQ(*check_png_header(png_with_size(300, 200)), (PngSize{300, 200}));
}

TEST(ClipboardValidation, Cases) {
  const std::string mib(1'048'576, 'a');
  // The run of spaces alone is one byte past 4 MiB, so expecting "rich text is empty" shows that
  // blankness is looked at before size.
  const std::string blank_html = std::string(4'194'305, ' ') + "\n\r\n";
  const std::string big_html(4'194'305, 'x');
  // Exactly 10 MiB with a real header; the zeros after it are accepted, so the image data itself
  // is not examined.
  Png exact_image = png_with_size(1, 1, 10'485'760);
  Png big_image(10'485'761, 0);  // not even a PNG: the size is looked at first
  // Only one error is returned, so inputs with two faults pin the order: for rich text, blank
  // html, then html size, then the length of its text; for images, size before header.
  const struct {
    const char* name;
    ClipboardContent content;
    std::string error;
  } cases[] = {
      {"text at the limit", text(mib), ""},
      {"text one byte over", text(mib + "a"), "text too large (limit 1 MiB)"},
      {"empty text", text(""), ""},
      {"link", link("https://a.example/"), ""},
      {"link with credentials", link("https://u:p@a.example/"), "links with embedded credentials are refused"},
      {"image at the limit goes on to the header", image(exact_image), ""},
      {"image at the limit with a bad header", image(Png(10'485'760, 0)), "image is not a PNG"},
      {"image one byte over", image(big_image), "image too large (limit 10 MiB as PNG)"},
      {"rich text blank", html(blank_html, "text"), "rich text is empty"},
      {"rich text blank, text too long", html(" \n", mib + "a"), "rich text is empty"},
      {"rich text too large before its text", html(big_html, mib + "a"), "rich text too large (limit 4 MiB)"},
      {"rich text's text at the limit", html("<b>x</b>", mib), ""},
      {"rich text's text over", html("<b>x</b>", mib + "a"), "text too large (limit 1 MiB)"},
  };
  for (const auto& c : cases) {
    const auto error = validate_clipboard_content(c.content);
    EXPECT_EQ(error.value_or(""), c.error) << c.name;
  }
}

TEST(ClipboardFromText, LinksAndTexts) {
  const struct {
    std::string in;
    ClipboardContent out;
  } cases[] = {
      {"https://a.example/x y", text("https://a.example/x y")},
      {"  https://A.example/x\n", link("https://a.example/x")},
      {"https://a.example/\u00a0x", text("https://a.example/\u00a0x")},
      {"a.example", text("a.example")},
      {"", text("")},
      {"HTTP://a.example:80/./b", link("http://a.example/b")},
      {"mailto:a@b.example", text("mailto:a@b.example")},
  };
  for (const auto& c : cases) EXPECT_EQ(clipboard_content_from_text(c.in), c.out) << c.in;
}

TEST(ClipboardForPeer, Levels) {
  const Png good = png_with_size(2, 2);
  // Each item has its own time, and the flags differ, so the comparisons below notice a
  // `copied_at` or `sensitive` lost in conversion.
  const ClipboardItem rich{html("<b>x</b>", "x"), 42, true};
  const ClipboardItem empty_rich{html("<img>", ""), 43, false};
  const ClipboardItem picture{image(good), 44, true};
  const ClipboardItem words{text("hi"), 45, true};
  const ClipboardItem address{link("https://a.example/"), 46, false};
  for (const std::uint16_t level : {0, 1}) {
    // Below level 2 rich text is cut down to its text part, even when that is empty; an image has
    // nothing to fall back on and is refused.
    EXPECT_EQ(*prepare_clipboard_for_peer(rich, level), (ClipboardItem{text("x"), 42, true}));
    EXPECT_EQ(*prepare_clipboard_for_peer(empty_rich, level), (ClipboardItem{text(""), 43, false}));
    const auto refused = prepare_clipboard_for_peer(picture, level);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ClipboardError::peer_too_old("images"));
    EXPECT_EQ(refused.error().display(),
              "the other device's app is too old to receive images; update it to the latest version");
    EXPECT_EQ(*prepare_clipboard_for_peer(words, level), words);
    EXPECT_EQ(*prepare_clipboard_for_peer(address, level), address);
  }
  for (const auto& item : {rich, empty_rich, picture, words, address}) {
    EXPECT_EQ(*prepare_clipboard_for_peer(item, 2), item);
    // 65535 is the largest 16-bit level: a level above 2 is expected to act as 2 does.
    EXPECT_EQ(*prepare_clipboard_for_peer(item, 65535), item);
  }
  // Validation comes first: an oversized image at level 1 names its size.
  const auto oversized = prepare_clipboard_for_peer({image(Png(10'485'761, 0)), 1, false}, 1);
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().kind(), ClipboardError::Kind::invalid);
  EXPECT_EQ(oversized.error().display(), "image too large (limit 10 MiB as PNG)");
}

TEST(ClipboardItemNow, CurrentTimeNotSensitive) {
  const auto before = static_cast<std::uint64_t>(std::time(nullptr));
  const auto item = ClipboardItem::now(text("a"));
  // `before` is in whole seconds and read first, so it is a lower bound; the 5 seconds allowed
  // above it leave room for a slow machine.
  EXPECT_GE(item.copied_at, before);
  EXPECT_LE(item.copied_at, before + 5);
  EXPECT_FALSE(item.sensitive);
  EXPECT_EQ(item.content, text("a"));
}

}  // namespace
}  // namespace vhb::clipboard
