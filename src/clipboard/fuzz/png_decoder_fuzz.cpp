// A clipboard image as another device sends it: decoded, and thumbnailed.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "clipboard/png_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> png(data, size);
  const auto decoded = vhb::clipboard::decode_png_rgba(png);
  // A refused input is a normal outcome; only a result of the wrong size aborts. Widening the
  // first factor makes the whole product a size_t calculation.
  if (decoded && decoded->rgba.size() != std::size_t{decoded->width} * decoded->height * 4) std::abort();
  const auto thumb = vhb::clipboard::make_png_thumbnail(png, 64);
  if (thumb && (thumb->thumb_width > 64 || thumb->thumb_height > 64)) std::abort();
  return 0;
}
