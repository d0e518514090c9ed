#include "clipboard/png_header.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace vhb::clipboard {

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// Signature, chunk length, chunk type and the 13 bytes of the IHDR data.
constexpr std::size_t kShortestPngHeader = 29;

std::uint32_t read_be32(std::span<const std::uint8_t> data, std::size_t at) {
  return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) | (std::uint32_t{data[at + 2]} << 8) |
         std::uint32_t{data[at + 3]};
}

}  // namespace

boost::system::result<PngSize, std::string> check_png_header(std::span<const std::uint8_t> png) {
  if (png.size() < kPngSignature.size() || !std::equal(kPngSignature.begin(), kPngSignature.end(), png.begin())) {
    return std::string("image is not a PNG");
  }
  if (png.size() < kShortestPngHeader) return std::string("PNG header is truncated");
  constexpr std::array<std::uint8_t, 8> ihdr = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  if (!std::equal(ihdr.begin(), ihdr.end(), png.begin() + 8)) return std::string("PNG does not start with IHDR");
  const PngSize size{read_be32(png, 16), read_be32(png, 20)};
  if (size.width == 0 || size.height == 0) return std::string("PNG has no pixels");
  if (size.width > kMaxImageSide || size.height > kMaxImageSide ||
      std::uint64_t{size.width} * size.height > kMaxImagePixels) {
    return fmt::format("image is {}\u00d7{}; the limit is {} px per side and {} megapixels", size.width, size.height,
                       kMaxImageSide, kMaxImagePixels / 1'000'000);
  }
  return size;
}

}  // namespace vhb::clipboard
