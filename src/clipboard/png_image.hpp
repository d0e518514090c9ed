#pragma once
// Clipboard images: PNG data decoded to RGBA pixels, RGBA pixels encoded as
// PNG within a byte limit, and the small thumbnails the history shows. Every
// decoder is bounded first by the header check, then by a memory limit that
// follows from the checked size.
#include <boost/system/result.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "clipboard/png_header.hpp"

namespace vhb::clipboard {

// 4 bytes a pixel (red, green, blue, alpha), rows top to bottom.
struct RgbaImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const RgbaImage&) const = default;
};

struct PngThumbnail {
  std::vector<std::uint8_t> png;
  std::uint32_t width = 0;  // of the source image
  std::uint32_t height = 0;
  std::uint32_t thumb_width = 0;
  std::uint32_t thumb_height = 0;
};

template <class T>
using ImageResult = boost::system::result<T, std::string>;

// The decoder may hold at most this much: 8 bytes a pixel, at least 1 MiB.
std::size_t png_decoder_memory_limit(PngSize size);

ImageResult<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png);
// An opaque image is written as RGB, anything else as RGBA; the fast deflate
// setting first, the highest only when the fast result is over `max_bytes`.
ImageResult<std::vector<std::uint8_t>> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                                       std::span<const std::uint8_t> rgba, std::size_t max_bytes);
// A thumbnail whose larger side is at most `max_side`, made while the rows are
// read: only one row and the thumbnail's sums are held (interlaced sources
// are decoded whole first).
ImageResult<PngThumbnail> make_png_thumbnail(std::span<const std::uint8_t> png, std::uint32_t max_side);

// The thumbnail's size for a source and a largest side (never larger than the source).
PngSize thumbnail_size(PngSize source, std::uint32_t max_side);

// Sums of premultiplied colour, alpha and pixel count per thumbnail cell.
class ThumbnailAccumulator {
 public:
  ThumbnailAccumulator(PngSize source, PngSize thumb);
  // One RGBA row of the source, numbered from 0 at the top.
  void add_row(std::uint32_t y, std::span<const std::uint8_t> rgba_row);
  // The thumbnail's RGBA pixels.
  std::vector<std::uint8_t> finish() const;

 private:
  struct Cell {
    std::uint64_t red = 0, green = 0, blue = 0, alpha = 0, count = 0;
  };
  PngSize source_;
  PngSize thumb_;
  std::vector<Cell> cells_;
};

}  // namespace vhb::clipboard
