/*
 * Checks the conversions between clipboard data in Windows layouts and the program's own HTML
 * fragments and RGBA pixels. The HTML tests build a header with byte offsets around a fragment and
 * parse it back, then parse headers whose offsets are missing or wrong. The bitmap tests assemble
 * small DIBs by hand for the reader and then send an image through the writer and back. The last
 * test covers the marker formats that go with a private item.
 */
#include "clipboard/windows_clipboard_formats.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vhb::clipboard {
namespace {

TEST(HtmlFormat, BuiltOffsetsPointAtEachPart) {
  for (std::string fragment : {std::string("<b>caf\xC3\xA9</b>"), std::string(), std::string(5000, 'x')}) {
    const std::string data = build_html_format(fragment);
    EXPECT_TRUE(data.starts_with("Version:0.9\r\nStartHTML:"));
    // Finds the first "key:" and reads the ten characters after it as a decimal number. The header
    // comes first in the data, so the fragment cannot supply the match.
    const auto number = [&](const std::string& key) {
      const auto at = data.find(key + ":");
      return std::stoul(data.substr(at + key.size() + 1, 10));
    };
    EXPECT_EQ(data.substr(number("StartHTML"), 6), "<html>");
    EXPECT_EQ(number("EndHTML"), data.size());
    // Offsets count bytes, not characters: the first fragment is 12 bytes long although it shows
    // 11 characters. For the empty fragment both offsets have to be equal.
    EXPECT_EQ(data.substr(number("StartFragment"), number("EndFragment") - number("StartFragment")), fragment);
    EXPECT_EQ(parse_html_format(data), fragment);
    EXPECT_EQ(parse_html_format(data + '\0'), fragment) << "a terminating zero";
  }
}

TEST(HtmlFormat, ParsingOffsetsCommentsOrNothing) {
  const std::string body = "<html><body><!--StartFragment--><i>hi</i><!--EndFragment--></body></html>";
  const std::string header = "Version:1.0\r\nStartHTML:-1\r\nEndHTML:-1\r\n";
  // In the first row the header is 105 bytes and the fragment starts 32 bytes into the body, at
  // 137; its 9 bytes end at 146. In the rows with unusable or missing offsets the comments in the
  // body decide instead, and without both comments there is no result.
  const struct {
    std::string data;
    std::optional<std::string> fragment;
  } rows[] = {
      // Offsets as a browser writes them, the fragment without the comments.
      {"Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000178\r\nStartFragment:0000000137\r\nEndFragment:"
       "0000000146\r\n" +
           body,
       "<i>hi</i>"},
      {header + "StartFragment:0000000400\r\nEndFragment:0000000410\r\n" + body, "<i>hi</i>"},  // past the end
      {header + "StartFragment:90\r\nEndFragment:80\r\n" + body, "<i>hi</i>"},                  // out of order
      {header + "StartFragment:x\r\nEndFragment:80\r\n" + body, "<i>hi</i>"},                   // not a number
      {header + body, "<i>hi</i>"},
      {header + "<html><body><!--StartFragment-->cut", std::nullopt},
      {"plain text", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(parse_html_format(row.data), row.fragment) << row.data;
}

// A BITMAPINFOHEADER for the given layout, pixels appended by the caller.
std::vector<std::uint8_t> info_header(std::int32_t w, std::int32_t h, std::uint16_t bits, std::uint32_t compression) {
  std::vector<std::uint8_t> out;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  u32(40);
  // The cast keeps the two's complement bits, so a height of -1, which means rows from the top
  // down, is stored as four FF bytes.
  u32(static_cast<std::uint32_t>(w));
  u32(static_cast<std::uint32_t>(h));
  // Two 16-bit fields, the plane count of 1 and the bits per pixel, whose high byte is fixed at 0.
  out.insert(out.end(), {1, 0, static_cast<std::uint8_t>(bits), 0});
  u32(compression);
  // The five remaining fields are zero, which completes the 40 bytes. The image size is among
  // them, so a reader has to work it out from width, height and depth.
  for (int i = 0; i < 5; ++i) u32(0);
  return out;
}

TEST(Dib, ReadingLayouts) {
  using Bytes = std::vector<std::uint8_t>;
  const auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Stored pixels are blue, green, red. In the first row the bottom line comes first, so 4, 5, 6
  // ends up on top as 6, 5, 4, and a zero pads each 3-byte line to 4. With compression 3, three
  // 4-byte masks stand between header and pixels, and here they put red first.
  const struct {
    const char* what;
    Bytes dib;
    RgbaImage expected;
  } rows[] = {
      {"24-bit bottom-up, rows padded to 4 bytes",
       cat(info_header(1, 2, 24, 0), {1, 2, 3, 0, 4, 5, 6, 0}),
       {{6, 5, 4, 255, 3, 2, 1, 255}, 1, 2}},
      {"32-bit top-down",
       cat(info_header(2, -1, 32, 0), {1, 2, 3, 128, 4, 5, 6, 255}),
       {{3, 2, 1, 128, 6, 5, 4, 255}, 2, 1}},
      {"32-bit, no alpha written: opaque", cat(info_header(1, 1, 32, 0), {10, 20, 30, 0}), {{30, 20, 10, 255}, 1, 1}},
      {"32-bit with masks after a short header: red in the low byte",
       cat(info_header(1, 1, 32, 3), {0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0, 7, 8, 9, 0}),
       {{7, 8, 9, 255}, 1, 1}},
  };
  for (const auto& row : rows) {
    auto image = dib_to_rgba(row.dib);
    ASSERT_TRUE(image) << row.what << ": " << image.error();
    EXPECT_EQ(*image, row.expected) << row.what;
  }
  // A 2 x 2 image at 24 bits needs two lines of 8 bytes, and 8 are given. The last four have no
  // pixels at all, so their errors show that size and format are checked before the pixel length.
  const struct {
    Bytes dib;
    std::string error;
  } refused[] = {
      {Bytes(10, 0), "bitmap: the header is cut short"},
      {cat(info_header(2, 2, 24, 0), Bytes(8, 0)), "bitmap: the pixels are cut short"},
      {info_header(0, 1, 24, 0), "bitmap: empty or invalid size"},
      {info_header(1, 1, 16, 0), "bitmap: 16 bits a pixel are not supported"},
      {info_header(1, 1, 24, 1), "bitmap: compression 1 is not supported"},
      {info_header(20000, 1, 24, 0), "bitmap: 20000x1 is too large"},
  };
  for (const auto& r : refused) {
    auto image = dib_to_rgba(r.dib);
    ASSERT_FALSE(image) << r.error;
    EXPECT_EQ(image.error(), r.error);
  }
}

TEST(Dib, WrittenAndReadBack) {
  RgbaImage image{{}, 3, 2};
  // Values run from 0 to 230, so no byte wraps. The bottom row starts at byte 12 with 120, 130,
  // 140, 150, which is expected below as 140, 130, 120, 150.
  for (std::uint8_t i = 0; i < 24; ++i) image.rgba.push_back(static_cast<std::uint8_t>(i * 10));
  const auto dib = rgba_to_dib(image);
  // A 124-byte header, then 3 x 2 pixels of 4 bytes; the header's first field holds its own size.
  ASSERT_EQ(dib.size(), 124u + 24u);
  EXPECT_EQ(dib[0], 124);
  // The bottom row comes first, blue before green before red.
  EXPECT_EQ((std::vector<std::uint8_t>(dib.begin() + 124, dib.begin() + 128)),
            (std::vector<std::uint8_t>{140, 130, 120, 150}));
  auto back = dib_to_rgba(dib);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, image);
}

TEST(MarkerFormats, APrivateItemIsKeptFromMonitorsHistoryAndCloud) {
  EXPECT_TRUE(marker_formats_for_write(false).empty());
  std::vector<std::string> names;
  for (const auto& m : marker_formats_for_write(true)) {
    names.emplace_back(m.name);
    // Zero is what turns the history and cloud switches off; a 1 there would allow both.
    EXPECT_EQ(m.value, 0u);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ExcludeClipboardContentFromMonitorProcessing",
                                             "CanIncludeInClipboardHistory", "CanUploadToCloudClipboard"}));
}

}  // namespace
}  // namespace vhb::clipboard
