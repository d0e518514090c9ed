#pragma once
// The header check every clipboard image passes before any decoder sees it:
// the size it announces bounds what decoding may cost.
#include <boost/system/result.hpp>
#include <cstdint>
#include <span>
#include <string>

namespace vhb::clipboard {

inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImagePixels = 40'000'000;

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PngSize&) const = default;
};

// Width and height from the IHDR chunk, or why the data is refused. Reads only
// the first 24 bytes; checksums are left to the decoder.
boost::system::result<PngSize, std::string> check_png_header(std::span<const std::uint8_t> png);

}  // namespace vhb::clipboard
