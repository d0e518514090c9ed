#pragma once
// The byte layouts of the Windows clipboard formats the clipboard uses, as
// plain functions: "HTML Format" (a header of byte offsets around the
// fragment), device-independent bitmaps to and from RGBA pixels, and the
// marker formats a private item is written with.
#include <boost/system/result.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/png_image.hpp"

namespace vhb::clipboard {

// "HTML Format" data holding `fragment`: the version line and the four
// offsets, each ten digits, then a document whose body is the fragment
// between the StartFragment and EndFragment comments.
std::string build_html_format(std::string_view fragment);
// The fragment of "HTML Format" data: the bytes between StartFragment and
// EndFragment when both offsets are given and lie in order inside the data,
// else those between the two comments; none when neither is there.
std::optional<std::string> parse_html_format(std::string_view data);

// A bottom-up 32-bit bitmap with a version 5 header and explicit masks
// (alpha in the top byte), as CF_DIBV5 holds it.
std::vector<std::uint8_t> rgba_to_dib(const RgbaImage& image);
// CF_DIB or CF_DIBV5 data to RGBA: headers of 40, 108 or 124 bytes, 24 or
// 32 bits a pixel, uncompressed or with bit masks, either row order. A
// 32-bit bitmap without masks whose alpha bytes are all 0 is opaque.
ImageResult<RgbaImage> dib_to_rgba(std::span<const std::uint8_t> dib);

// The registered formats a write adds for a private item, each holding a
// 32-bit zero: hidden from clipboard monitors, kept out of the clipboard
// history and out of the cloud clipboard.
struct MarkerFormat {
  std::string_view name;
  std::uint32_t value = 0;
};
std::vector<MarkerFormat> marker_formats_for_write(bool sensitive);

}  // namespace vhb::clipboard
