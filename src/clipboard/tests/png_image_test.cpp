// PNG decoding, encoding and thumbnails, checked against PIL.
#include "clipboard/png_image.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/hex.hpp"
#include "testing/paths.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::clipboard {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The script is run in two ways here: "make" fills a directory with sample images, "read" prints
// what PIL sees in one file.
std::string pil_peer() { return testing::source_file("src/clipboard/tests/pil_peer.py").string(); }

Bytes file_bytes(const std::filesystem::path& path) {
  const std::string text = testing::read_file(path);
  return Bytes(text.begin(), text.end());
}

// A gradient whose alpha is `alpha` everywhere.
Bytes gradient(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
  Bytes rgba;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // The casts keep the low byte, so wide images repeat: x = 300 gives a red of 44. The pixels
      // run row by row, four bytes each.
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y * 3),
                               static_cast<std::uint8_t>(x ^ y), alpha});
    }
  }
  return rgba;
}

// The script writes a .png and a .rgba file for each name, so the expected pixels come from PIL
// and not from the code under test.
TEST(PngImage, PilFilesDecodeToPilPixels) {
  testing::TempDir dir;
  const auto made = testing::run_process({testing::kSystemPython, pil_peer(), "make", dir.path().string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The names cover different colour types, depths and row orders, yet each must come out as 8-bit
  // RGBA, 13 x 7 x 4 = 364 bytes.
  for (const char* name : {"rgb", "rgba", "grey_alpha", "grey", "palette_trns", "grey_1bit", "rgb16", "interlaced"}) {
    const auto decoded = decode_png_rgba(file_bytes(dir / (std::string(name) + ".png")));
    ASSERT_TRUE(decoded) << name << ": " << decoded.error();
    EXPECT_EQ(decoded->width, 13u) << name;
    EXPECT_EQ(decoded->height, 7u) << name;
    EXPECT_EQ(decoded->rgba, file_bytes(dir / (std::string(name) + ".rgba"))) << name;
  }
}

// Checks the chosen PNG colour type as well as the pixels: RGB when every alpha is 255, RGBA as
// soon as one is lower.
TEST(PngImage, OursReadBackInPil) {
  testing::TempDir dir;
  const struct {
    const char* name;
    Bytes rgba;
    const char* mode;
  } cases[] = {
      {"opaque", gradient(9, 5, 255), "RGB"},
      {"one pixel 254",
       [] {
         auto p = gradient(9, 5, 255);
         // Pixel 17 is x = 8, y = 1 in rows of nine, and + 3 picks its alpha byte. A single value
         // of 254 must be enough to keep the alpha channel.
         p[4 * 17 + 3] = 254;
         return p;
       }(),
       "RGBA"},
      {"transparent", gradient(9, 5, 0), "RGBA"},
  };
  for (const auto& c : cases) {
    // The limit of 1 MiB is far above the 180 bytes of raw pixels, so it plays no part here.
    const auto png = encode_png_rgba(9, 5, c.rgba, 1 << 20);
    ASSERT_TRUE(png) << c.name << ": " << png.error();
    const auto path = dir / "out.png";
    testing::write_file(path, std::string(png->begin(), png->end()));
    const auto read = testing::run_process({testing::kSystemPython, pil_peer(), "read", path.string()});
    ASSERT_EQ(read.exit_code, 0) << read.err;
    // The hex holds four channels for the RGB file too. In the transparent case it also shows that
    // colours under an alpha of 0 are kept.
    EXPECT_EQ(read.out, std::string(c.mode) + " 9 5 " + testing::to_hex(c.rgba) + "\n") << c.name;
    const auto back = decode_png_rgba(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rgba, c.rgba) << c.name;
  }
}

TEST(PngImage, EncodeLimits) {
  EXPECT_EQ(encode_png_rgba(0, 1, {}, 100).error(), "pixel buffer does not match the image size");
  EXPECT_EQ(encode_png_rgba(2, 2, Bytes(15), 100).error(), "pixel buffer does not match the image size");
  const Bytes pixels = gradient(64, 64, 200);
  const auto unlimited = encode_png_rgba(64, 64, pixels, SIZE_MAX);
  ASSERT_TRUE(unlimited);
  // Exactly at the limit: the fast result itself.
  EXPECT_EQ(*encode_png_rgba(64, 64, pixels, unlimited->size()), *unlimited);
  // One byte less: the highest level is tried.
  const auto tighter = encode_png_rgba(64, 64, pixels, unlimited->size() - 1);
  // Either outcome is accepted, as a higher level need not save even one byte; if it does, the
  // pixels must be unchanged.
  if (tighter) {
    EXPECT_LT(tighter->size(), unlimited->size());
    EXPECT_EQ(decode_png_rgba(*tighter)->rgba, pixels);
  }
  // Noise does not compress: over the limit at both settings.
  std::mt19937 random(7);
  // 1024 x 1024 x 4 bytes is 4 MiB of noise, twice the limit. The fixed seed keeps the bytes the
  // same on each run.
  Bytes noise(1024 * 1024 * 4);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  EXPECT_EQ(encode_png_rgba(1024, 1024, noise, 2 * 1'048'576).error(),
            "image too large (4 MiB as PNG; the limit is 2 MiB)");
}

TEST(PngImage, DecodeFailures) {
  const auto png = *encode_png_rgba(40, 40, gradient(40, 40, 255), SIZE_MAX);
  const Bytes header(png.begin(), png.begin() + 33);  // signature, IHDR and its checksum
  // The cut at 29 bytes ends just before the checksum: 8 of signature, 4 of length, 4 of type and
  // 13 of IHDR data.
  const struct {
    const char* name;
    Bytes data;
    std::string prefix;
  } cases[] = {
      {"not a PNG", Bytes{1, 2, 3}, "image is not a PNG"},
      {"header alone", header, "invalid PNG: "},
      {"29 bytes", Bytes(png.begin(), png.begin() + 29), "invalid PNG: "},
      {"cut in the image data", Bytes(png.begin(), png.begin() + static_cast<long>(png.size() / 2)), "invalid PNG: "},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_png_rgba(c.data);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_TRUE(decoded.error().starts_with(c.prefix)) << c.name << ": " << decoded.error();
    // A prefix that ends in a colon promises a reason, so something has to follow it.
    if (c.prefix.ends_with(": ")) {
      EXPECT_GT(decoded.error().size(), c.prefix.size()) << c.name;
    }
    // The thumbnail path must refuse the same data with the same kind of message as the full
    // decoder.
    const auto thumb = make_png_thumbnail(c.data, 16);
    ASSERT_FALSE(thumb) << c.name;
    EXPECT_TRUE(thumb.error().starts_with(c.prefix)) << c.name << ": " << thumb.error();
  }
}

TEST(PngThumbnails, Sizes) {
  // The longer side is brought down to the limit and the other follows: 500 x 256 / 1000 = 128,
  // and 999 gives 255.7, rounded to 256. Small images are not enlarged, and no side falls below 1,
  // even for a limit of 0.
  const struct {
    PngSize source;
    std::uint32_t side;
    PngSize thumb;
  } cases[] = {
      {{1000, 500}, 256, {256, 128}}, {{100, 50}, 256, {100, 50}}, {{10000, 1}, 256, {256, 1}},
      {{100, 50}, 0, {1, 1}},         {{3, 1000}, 256, {1, 256}},  {{1000, 999}, 256, {256, 256}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thumbnail_size(c.source, c.side), c.thumb) << c.source.width << "x" << c.source.height;
  }
}

TEST(PngThumbnails, CellsAverageByAlpha) {
  // Two source pixels a cell: opaque red with transparent, transparent with transparent.
  ThumbnailAccumulator sums({4, 1}, {2, 1});
  // In the first cell the transparent pixel adds no colour, so red stays 255, while alpha is (255
  // + 0) / 2 = 127, rounded down. The second cell has no alpha to weigh by and becomes all zeros,
  // whatever its colours were.
  sums.add_row(0, Bytes{255, 0, 0, 255, 9, 9, 9, 0, 1, 2, 3, 0, 4, 5, 6, 0});
  EXPECT_EQ(sums.finish(), (Bytes{255, 0, 0, 127, 0, 0, 0, 0}));
}

TEST(PngThumbnails, MadeFromRowsAndFromInterlacedSources) {
  testing::TempDir dir;
  const auto made = testing::run_process({testing::kSystemPython, pil_peer(), "make", dir.path().string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  for (const char* name : {"rgba", "interlaced"}) {
    const Bytes png = file_bytes(dir / (std::string(name) + ".png"));
    const auto thumb = make_png_thumbnail(png, 1);
    ASSERT_TRUE(thumb) << name << ": " << thumb.error();
    EXPECT_EQ((PngSize{thumb->width, thumb->height}), (PngSize{13, 7}));
    EXPECT_EQ((PngSize{thumb->thumb_width, thumb->thumb_height}), (PngSize{1, 1}));
    // The one cell is the alpha-weighted mean of the whole source.
    const Bytes rgba = file_bytes(dir / (std::string(name) + ".rgba"));
    ThumbnailAccumulator sums({13, 7}, {1, 1});
    // A row is 13 pixels x 4 bytes = 52 bytes.
    for (std::uint32_t y = 0; y < 7; ++y) sums.add_row(y, std::span(rgba).subspan(y * 52, 52));
    EXPECT_EQ(decode_png_rgba(thumb->png)->rgba, sums.finish()) << name;
  }
  const auto wide = make_png_thumbnail(*encode_png_rgba(1000, 500, gradient(1000, 500, 255), SIZE_MAX), 256);
  ASSERT_TRUE(wide);
  EXPECT_EQ((PngSize{wide->thumb_width, wide->thumb_height}), (PngSize{256, 128}));
  // Reads the size from the thumbnail's own PNG header, so the reported fields and the encoded
  // image are both checked.
  EXPECT_EQ(*check_png_header(wide->png), (PngSize{256, 128}));
}

}  // namespace
}  // namespace vhb::clipboard
