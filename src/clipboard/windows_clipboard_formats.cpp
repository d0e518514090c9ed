/*
 * Converts clipboard payloads between the program's own values and the byte layouts Windows uses,
 * working only on the arguments it is given and keeping no state between calls. The HTML pair
 * works with byte offsets: the builder computes them before it writes any text, and the parser
 * trusts them only after a range check, otherwise searching for the two comments. The bitmap pair
 * shares the little-endian helpers: the writer emits one fixed header layout, while the reader
 * settles header, size, masks and row length first and then converts pixel by pixel through
 * channel(). Bad bitmap input comes back as an error, bad HTML data as an empty optional.
 */
#include "clipboard/windows_clipboard_formats.hpp"

#include <bit>
#include <charconv>

#include <fmt/format.h>

namespace vhb::clipboard {

namespace {

constexpr std::string_view kStartComment = "<!--StartFragment-->";
constexpr std::string_view kEndComment = "<!--EndFragment-->";

// The value of "Key:" in the header lines before the document; none when absent or not a number.
std::optional<long long> header_offset(std::string_view data, std::string_view key) {
  std::size_t at = 0;
  while (at < data.size()) {
    // Either line-end byte ends a line, so a CRLF pair yields an extra empty line, which matches
    // no key and is passed over.
    const std::size_t end = data.find_first_of("\r\n", at);
    const std::string_view line = data.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.starts_with('<')) break;  // the document has begun
    // The colon must follow the key directly, so a longer key that merely begins with this one
    // does not match.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      long long value = 0;
      const auto digits = line.substr(key.size() + 1);
      const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // The number has to fill the rest of the line; a leading space or trailing text gives none.
      // A minus sign does parse, which is why the caller tests for negative offsets.
      if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
      return value;
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

// Reads little-endian and does no bounds check: the caller must know that at + 4 bytes exist. The
// top byte is widened to unsigned first, because shifting it by 24 as an int could reach the sign
// bit.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::int32_t i32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int32_t>(u32_at(b, at));
}
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// One channel of a masked pixel scaled to 8 bits.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
  // An empty mask would make top zero and the division below invalid, so the channel reads as 0.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const std::uint64_t value = (pixel & mask) >> shift;
  // Computed in 64 bits so that even a mask of all 32 bits can be shifted.
  const std::uint64_t top = (std::uint64_t{1} << bits) - 1;
  // Adding half of top rounds to nearest. With a 5-bit mask, top is 31 and a value of 16 gives
  // (4080 + 15) / 31 = 132; with an 8-bit mask the value comes out unchanged.
  return static_cast<std::uint8_t>((value * 255 + top / 2) / top);
}

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kV5HeaderSize = 124;

ImageResult<RgbaImage> dib_error(std::string text) {
  return ImageResult<RgbaImage>(boost::system::in_place_error, "bitmap: " + std::move(text));
}

}  // namespace

std::string build_html_format(std::string_view fragment) {
  constexpr std::string_view kPrefix = "<html><body>\r\n";
  constexpr std::string_view kSuffix = "\r\n</body></html>";
  // Every offset has ten digits, so the header's length is known before its numbers.
  const std::string sample = fmt::format(
      "Version:0.9\r\nStartHTML:{0:010}\r\nEndHTML:{0:010}\r\nStartFragment:{0:010}\r\nEndFragment:{0:010}\r\n", 0);
  // Offsets count bytes from the start of the header, which is 105 bytes long. The fragment then
  // starts at 105 + 14 + 20 = 139; an 8-byte fragment ends at 147 and the whole document at 147 +
  // 18 + 16 = 181.
  const std::size_t start_html = sample.size();
  const std::size_t start_fragment = start_html + kPrefix.size() + kStartComment.size();
  const std::size_t end_fragment = start_fragment + fragment.size();
  const std::size_t end_html = end_fragment + kEndComment.size() + kSuffix.size();
  std::string out =
      fmt::format("Version:0.9\r\nStartHTML:{:010}\r\nEndHTML:{:010}\r\nStartFragment:{:010}\r\nEndFragment:{:010}\r\n",
                  start_html, end_html, start_fragment, end_fragment);
  out += kPrefix;
  out += kStartComment;
  out += fragment;
  out += kEndComment;
  out += kSuffix;
  return out;
}

std::optional<std::string> parse_html_format(std::string_view data) {
  // Programs often end the data with a terminating zero.
  while (!data.empty() && data.back() == '\0') data.remove_suffix(1);
  const auto start = header_offset(data, "StartFragment");
  const auto end = header_offset(data, "EndFragment");
  // Because start is not negative and end is not below it, end is not negative either, so the
  // unsigned casts keep its value.
  if (start && end && *start >= 0 && *start <= *end && static_cast<unsigned long long>(*end) <= data.size()) {
    return std::string(data.substr(static_cast<std::size_t>(*start), static_cast<std::size_t>(*end - *start)));
  }
  // Reached when an offset is missing, malformed or out of range. The closing comment is searched
  // for only after the opening one, so an earlier stray one cannot match.
  const std::size_t open = data.find(kStartComment);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t from = open + kStartComment.size();
  const std::size_t close = data.find(kEndComment, from);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(data.substr(from, close - from));
}

// Expects image.rgba to hold width * height * 4 bytes, since the pixel loop reads that many
// unchecked. The header fields are written in layout order, so adding, dropping or moving one
// shifts everything after it.
std::vector<std::uint8_t> rgba_to_dib(const RgbaImage& image) {
  std::vector<std::uint8_t> out;
  // Widened before multiplying, so the product is not cut to 32 bits.
  const std::uint64_t pixel_bytes = std::uint64_t{image.width} * image.height * 4;
  out.reserve(kV5HeaderSize + pixel_bytes);
  put_u32(out, kV5HeaderSize);
  put_u32(out, image.width);
  put_u32(out, image.height);  // positive: the bottom row first
  put_u16(out, 1);             // planes
  put_u16(out, 32);            // bits a pixel
  put_u32(out, kBiBitfields);
  put_u32(out, static_cast<std::uint32_t>(pixel_bytes));
  put_u32(out, 2835);  // 72 dots an inch, both ways
  put_u32(out, 2835);
  put_u32(out, 0);                    // colours used
  put_u32(out, 0);                    // colours important
  put_u32(out, 0x00FF0000);           // red
  put_u32(out, 0x0000FF00);           // green
  put_u32(out, 0x000000FF);           // blue
  put_u32(out, 0xFF000000);           // alpha
  put_u32(out, 0x73524742);           // colour space "sRGB"
  // The fields so far take 60 bytes; this zero-fills up to byte 108, and the four values after it
  // complete the 124.
  out.resize(kV5HeaderSize - 16, 0);  // end points and gamma unused
  put_u32(out, 4);                    // rendering intent: images
  put_u32(out, 0);                    // no profile
  put_u32(out, 0);
  put_u32(out, 0);
  // The test runs before the decrement, so the unsigned counter goes from height - 1 down to 0 and
  // an image without rows skips the loop.
  for (std::uint32_t row = image.height; row-- > 0;) {
    const std::uint8_t* p = image.rgba.data() + std::size_t{row} * image.width * 4;
    for (std::uint32_t x = 0; x < image.width; ++x, p += 4) {
      // The masks above put blue in the lowest byte, which little-endian order stores first.
      // Four-byte pixels keep each row a multiple of four bytes, so no row padding is needed.
      out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    }
  }
  return out;
}

ImageResult<RgbaImage> dib_to_rgba(std::span<const std::uint8_t> dib) {
  // 40 bytes is the shortest accepted header, and every field read before the masks lies within
  // it.
  if (dib.size() < 40) return dib_error("the header is cut short");
  const std::uint32_t header = u32_at(dib, 0);
  if (header != 40 && header != 108 && header != 124) return dib_error(fmt::format("unknown header size {}", header));
  if (dib.size() < header) return dib_error("the header is cut short");
  const std::int32_t width = i32_at(dib, 4);
  const std::int32_t raw_height = i32_at(dib, 8);
  const std::uint16_t bits = u16_at(dib, 14);
  const std::uint32_t compression = u32_at(dib, 16);
  if (width <= 0 || raw_height == 0 || raw_height == INT32_MIN) return dib_error("empty or invalid size");
  // A negative height marks rows stored from the top: -2 means two rows, the top one first.
  const bool top_down = raw_height < 0;
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(top_down ? -std::int64_t{raw_height} : raw_height);
  // Bounds the dimensions before they size the output buffer below.
  if (w > kMaxImageSide || h > kMaxImageSide || std::uint64_t{w} * h > kMaxImagePixels) {
    return dib_error(fmt::format("{}x{} is too large", w, h));
  }
  if (bits != 24 && bits != 32) return dib_error(fmt::format("{} bits a pixel are not supported", bits));
  if (compression != kBiRgb && !(compression == kBiBitfields && bits == 32)) {
    return dib_error(fmt::format("compression {} is not supported", compression));
  }
  std::size_t pixels_at = header;
  std::uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  if (compression == kBiBitfields) {
    if (header == 40) {
      // The three masks follow a short header.
      if (dib.size() < 52) return dib_error("the masks are cut short");
      pixels_at = 52;
    }
    // The colour masks sit at offset 40 in both cases: right behind a short header, or inside a
    // longer one, which also has an alpha mask at 52.
    for (int i = 0; i < 3; ++i) masks[i] = u32_at(dib, 40 + 4 * static_cast<std::size_t>(i));
    if (header > 40) masks[3] = u32_at(dib, 52);
  }
  // A colour table may sit before the pixels even at these depths.
  const std::uint32_t colours = u32_at(dib, 32);
  if (colours > 65536) return dib_error("the colour table is too large");
  pixels_at += std::size_t{colours} * 4;
  // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits need 9 bytes, and (72 + 31) /
  // 32 * 4 gives 12.
  const std::uint64_t stride = (std::uint64_t{w} * bits + 31) / 32 * 4;
  // The first test keeps the subtraction from wrapping, and dividing by the stride avoids
  // multiplying it by the height. The stride is not zero, as the width is at least 1.
  if (dib.size() < pixels_at || (dib.size() - pixels_at) / stride < h) return dib_error("the pixels are cut short");
  RgbaImage image;
  image.width = w;
  image.height = h;
  image.rgba.resize(std::size_t{w} * h * 4);
  const bool alpha_in_data = bits == 32 && (compression == kBiRgb || masks[3] != 0);
  const std::uint32_t alpha_mask = compression == kBiRgb ? 0xFF000000 : masks[3];
  bool any_alpha = false;
  for (std::uint32_t y = 0; y < h; ++y) {
    // The output runs from the top, so a bottom-up bitmap is read in reverse: with 3 rows, y = 0
    // takes stored row 2.
    const std::uint8_t* row = dib.data() + pixels_at + (top_down ? y : h - 1 - y) * stride;
    std::uint8_t* out = image.rgba.data() + std::size_t{y} * w * 4;
    for (std::uint32_t x = 0; x < w; ++x, out += 4) {
      const std::uint8_t* p = row + std::size_t{x} * (bits / 8);
      // A 24-bit pixel is assembled from exactly three bytes; reading a fourth could run past the
      // end of the data on the last pixel.
      const std::uint32_t pixel = bits == 32 ? u32_at(std::span(p, 4), 0) : (p[0] | (p[1] << 8) | (p[2] << 16));
      out[0] = channel(pixel, masks[0]);
      out[1] = channel(pixel, masks[1]);
      out[2] = channel(pixel, masks[2]);
      out[3] = alpha_in_data ? channel(pixel, alpha_mask) : 255;
      // A single non-zero alpha anywhere is enough to keep the alpha values as stored.
      any_alpha = any_alpha || out[3] != 0;
    }
  }
  // Programs that write 32-bit bitmaps without masks mostly leave the fourth byte 0.
  if (alpha_in_data && compression == kBiRgb && !any_alpha) {
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  }
  return image;
}

std::vector<MarkerFormat> marker_formats_for_write(bool sensitive) {
  if (!sensitive) return {};
  // In the two "Can" formats the zero means no; the first format takes effect by being present.
  return {{"ExcludeClipboardContentFromMonitorProcessing", 0},
          {"CanIncludeInClipboardHistory", 0},
          {"CanUploadToCloudClipboard", 0}};
}

}  // namespace vhb::clipboard
