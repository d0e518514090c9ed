// The only file that drives libpng: its errors arrive by longjmp, so every
// function that calls into it keeps no C++ object alive across the call that
// may jump, and all C++ work happens outside those functions.
#include "clipboard/png_image.hpp"

#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vhb::clipboard {

namespace {

constexpr std::size_t kDecoderMinimumMemory = 1'048'576;
constexpr int kFastDeflate = 1;
constexpr int kBestDeflate = 9;

// What the error callback leaves behind before it jumps.
struct PngFault {
  char text[256] = {};
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  auto* fault = static_cast<PngFault*>(png_get_error_ptr(png));
  std::snprintf(fault->text, sizeof fault->text, "%s", message != nullptr ? message : "unknown error");
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Counts what the decoder holds and refuses to go past the limit.
struct CountingAllocator {
  std::size_t limit = 0;
  std::size_t held = 0;
};

png_voidp counted_malloc(png_structp png, png_alloc_size_t size) {
  auto* counter = static_cast<CountingAllocator*>(png_get_mem_ptr(png));
  constexpr std::size_t header = alignof(std::max_align_t);
  if (size > counter->limit - std::min(counter->limit, counter->held) || size > counter->limit) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + header));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  counter->held += size;
  return block + header;
}

void counted_free(png_structp png, png_voidp pointer) {
  if (pointer == nullptr) return;
  auto* counter = static_cast<CountingAllocator*>(png_get_mem_ptr(png));
  constexpr std::size_t header = alignof(std::max_align_t);
  auto* block = static_cast<unsigned char*>(pointer) - header;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  counter->held -= size;
  std::free(block);
}

struct MemoryInput {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* input = static_cast<MemoryInput*>(png_get_io_ptr(png));
  if (length > input->size - input->at) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, input->data + input->at, length);
  input->at += length;
}

// A libpng reader positioned at the first image data, the expand and 16-bit
// strip transformations applied.
class PngDecoder {
 public:
  PngDecoder() = default;
  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;
  ~PngDecoder() {
    if (png_ != nullptr) png_destroy_read_struct(&png_, &info_, nullptr);
  }

  // False on failure, with the decoder's text in fault().
  bool open(std::span<const std::uint8_t> data, std::size_t memory_limit) {
    input_ = {data.data(), data.size(), 0};
    memory_.limit = memory_limit;
    png_ = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &fault_, on_png_error, on_png_warning, &memory_,
                                    counted_malloc, counted_free);
    if (png_ == nullptr) return fail("could not create the decoder");
    info_ = png_create_info_struct(png_);
    if (info_ == nullptr) return fail("could not create the decoder");
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_read_fn(png_, &input_, read_from_memory);
    png_set_expand(png_);
    png_set_strip_16(png_);
    png_read_info(png_, info_);
    interlaced_ = png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE;
    passes_ = png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    bit_depth_ = png_get_bit_depth(png_, info_);
    color_type_ = png_get_color_type(png_, info_);
    row_bytes_ = png_get_rowbytes(png_, info_);
    return true;
  }

  // Every row of every pass into `rows` (one pointer a row of the frame).
  bool read_frame(png_bytepp rows) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_read_image(png_, rows);
    return true;
  }

  bool read_row(png_bytep row) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_read_row(png_, row, nullptr);
    return true;
  }

  const char* fault() const { return fault_.text; }
  bool interlaced() const { return interlaced_; }
  int bit_depth() const { return bit_depth_; }
  int color_type() const { return color_type_; }
  std::size_t row_bytes() const { return row_bytes_; }

 private:
  bool fail(const char* text) {
    std::snprintf(fault_.text, sizeof fault_.text, "%s", text);
    return false;
  }

  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  PngFault fault_;
  CountingAllocator memory_;
  MemoryInput input_;
  bool interlaced_ = false;
  int passes_ = 1;
  int bit_depth_ = 0;
  int color_type_ = 0;
  std::size_t row_bytes_ = 0;
};

std::string invalid_png(const PngDecoder& decoder) { return fmt::format("invalid PNG: {}", decoder.fault()); }

// The decoder for checked data, or why it cannot be opened.
ImageResult<PngSize> open_png_decoder(PngDecoder& decoder, std::span<const std::uint8_t> png) {
  auto size = check_png_header(png);
  if (!size) return size.error();
  if (!decoder.open(png, png_decoder_memory_limit(*size))) return invalid_png(decoder);
  if (decoder.bit_depth() != 8) return std::string("unsupported PNG bit depth");
  return *size;
}

// One decoded row as RGBA; bytes that do not make a whole pixel are ignored.
void rgba_from_row(int color_type, std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out) {
  out.clear();
  auto put = [&](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    out.push_back(r);
    out.push_back(g);
    out.push_back(b);
    out.push_back(a);
  };
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
      for (const std::uint8_t g : row) put(g, g, g, 255);
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      for (std::size_t i = 0; i + 2 <= row.size(); i += 2) put(row[i], row[i], row[i], row[i + 1]);
      break;
    case PNG_COLOR_TYPE_RGB:
      for (std::size_t i = 0; i + 3 <= row.size(); i += 3) put(row[i], row[i + 1], row[i + 2], 255);
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      out.assign(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(row.size() / 4 * 4));
      break;
    default:  // a palette cannot remain after expansion
      break;
  }
}

struct PngOutput {
  std::vector<std::uint8_t> bytes;
};

void write_to_memory(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
  out->bytes.insert(out->bytes.end(), data, data + length);
}

void flush_nothing(png_structp) {}

// Writes IHDR, the image data and IEND; false with the encoder's text on failure.
bool write_png(PngOutput& out, PngFault& fault, std::uint32_t width, std::uint32_t height, int color_type,
               png_bytepp rows, int level) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &fault, on_png_error, on_png_warning);
  if (png == nullptr) {
    std::snprintf(fault.text, sizeof fault.text, "could not create the PNG encoder");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    if (fault.text[0] == '\0') std::snprintf(fault.text, sizeof fault.text, "could not create the PNG encoder");
    return false;
  }
  png_set_write_fn(png, &out, write_to_memory, flush_nothing);
  png_set_IHDR(png, info, width, height, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, level);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

ImageResult<std::vector<std::uint8_t>> encode_pixels(std::uint32_t width, std::uint32_t height, int color_type,
                                                     std::span<const std::uint8_t> pixels, int level) {
  const std::size_t stride = std::size_t{width} * (color_type == PNG_COLOR_TYPE_RGB ? 3 : 4);
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(pixels.data() + y * stride);
  PngOutput out;
  PngFault fault;
  if (!write_png(out, fault, width, height, color_type, rows.data(), level)) return std::string(fault.text);
  return std::move(out.bytes);
}

bool matches_size(std::uint32_t width, std::uint32_t height, std::size_t bytes) {
  return width != 0 && height != 0 && bytes / 4 / width == height && bytes == std::size_t{width} * height * 4;
}

}  // namespace

std::size_t png_decoder_memory_limit(PngSize size) {
  return std::max<std::size_t>(std::size_t{8} * size.width * size.height, kDecoderMinimumMemory);
}

ImageResult<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
  PngDecoder decoder;
  auto size = open_png_decoder(decoder, png);
  if (!size) return size.error();
  const std::size_t row_bytes = decoder.row_bytes();
  if (row_bytes != 0 && size->height > std::numeric_limits<std::size_t>::max() / row_bytes) {
    return std::string("PNG is too large");
  }
  std::vector<std::uint8_t> frame(row_bytes * size->height, 0);
  std::vector<png_bytep> rows(size->height);
  for (std::uint32_t y = 0; y < size->height; ++y) rows[y] = frame.data() + y * row_bytes;
  if (!decoder.read_frame(rows.data())) return invalid_png(decoder);
  RgbaImage image{{}, size->width, size->height};
  image.rgba.reserve(std::size_t{size->width} * size->height * 4);
  std::vector<std::uint8_t> converted;
  for (std::uint32_t y = 0; y < size->height; ++y) {
    rgba_from_row(decoder.color_type(), std::span(rows[y], row_bytes), converted);
    image.rgba.insert(image.rgba.end(), converted.begin(), converted.end());
  }
  return image;
}

ImageResult<std::vector<std::uint8_t>> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                                       std::span<const std::uint8_t> rgba, std::size_t max_bytes) {
  if (!matches_size(width, height, rgba.size())) return std::string("pixel buffer does not match the image size");
  bool opaque = true;
  for (std::size_t i = 3; i < rgba.size() && opaque; i += 4) opaque = rgba[i] == 255;
  std::vector<std::uint8_t> rgb;
  if (opaque) {
    rgb.reserve(rgba.size() / 4 * 3);
    for (std::size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
  }
  const int color_type = opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
  const std::span<const std::uint8_t> pixels = opaque ? std::span<const std::uint8_t>(rgb) : rgba;
  auto fast = encode_pixels(width, height, color_type, pixels, kFastDeflate);
  if (!fast || fast->size() <= max_bytes) return fast;
  auto best = encode_pixels(width, height, color_type, pixels, kBestDeflate);
  if (!best || best->size() <= max_bytes) return best;
  constexpr std::size_t mib = 1'048'576;
  return fmt::format("image too large ({} MiB as PNG; the limit is {} MiB)", best->size() / mib, max_bytes / mib);
}

PngSize thumbnail_size(PngSize source, std::uint32_t max_side) {
  const double scale =
      std::min(1.0, static_cast<double>(std::max<std::uint32_t>(max_side, 1)) / std::max(source.width, source.height));
  auto side = [&](std::uint32_t s) {
    const auto scaled = static_cast<std::uint32_t>(std::round(s * scale));
    return std::min(std::max<std::uint32_t>(scaled, 1), s);
  };
  return {side(source.width), side(source.height)};
}

ThumbnailAccumulator::ThumbnailAccumulator(PngSize source, PngSize thumb)
    : source_(source), thumb_(thumb), cells_(std::size_t{thumb.width} * thumb.height) {}

void ThumbnailAccumulator::add_row(std::uint32_t y, std::span<const std::uint8_t> rgba_row) {
  const std::uint64_t ty = std::uint64_t{y} * thumb_.height / source_.height;
  if (ty >= thumb_.height) return;
  Cell* row = cells_.data() + ty * thumb_.width;
  const std::size_t pixels = std::min<std::size_t>(source_.width, rgba_row.size() / 4);
  for (std::size_t x = 0; x < pixels; ++x) {
    Cell& cell = row[x * thumb_.width / source_.width];
    const std::uint8_t* p = rgba_row.data() + x * 4;
    const std::uint64_t alpha = p[3];
    cell.red += p[0] * alpha;
    cell.green += p[1] * alpha;
    cell.blue += p[2] * alpha;
    cell.alpha += alpha;
    cell.count += 1;
  }
}

std::vector<std::uint8_t> ThumbnailAccumulator::finish() const {
  std::vector<std::uint8_t> rgba(cells_.size() * 4, 0);
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    const Cell& c = cells_[i];
    if (c.alpha == 0) continue;
    rgba[i * 4] = static_cast<std::uint8_t>(c.red / c.alpha);
    rgba[i * 4 + 1] = static_cast<std::uint8_t>(c.green / c.alpha);
    rgba[i * 4 + 2] = static_cast<std::uint8_t>(c.blue / c.alpha);
    rgba[i * 4 + 3] = static_cast<std::uint8_t>(c.alpha / c.count);
  }
  return rgba;
}

ImageResult<PngThumbnail> make_png_thumbnail(std::span<const std::uint8_t> png, std::uint32_t max_side) {
  PngDecoder decoder;
  auto source = open_png_decoder(decoder, png);
  if (!source) return source.error();
  const PngSize thumb = thumbnail_size(*source, max_side);
  ThumbnailAccumulator sums(*source, thumb);
  if (decoder.interlaced()) {
    auto whole = decode_png_rgba(png);
    if (!whole) return whole.error();
    const std::size_t stride = std::size_t{source->width} * 4;
    for (std::uint32_t y = 0; y < source->height; ++y) {
      sums.add_row(y, std::span(whole->rgba).subspan(y * stride, stride));
    }
  } else {
    std::vector<std::uint8_t> row(decoder.row_bytes(), 0);
    std::vector<std::uint8_t> converted;
    for (std::uint32_t y = 0; y < source->height; ++y) {
      if (!decoder.read_row(row.data())) return invalid_png(decoder);
      rgba_from_row(decoder.color_type(), row, converted);
      sums.add_row(y, converted);
    }
  }
  const auto pixels = sums.finish();
  auto encoded = encode_pixels(thumb.width, thumb.height, PNG_COLOR_TYPE_RGB_ALPHA, pixels, kFastDeflate);
  if (!encoded) return encoded.error();
  return PngThumbnail{std::move(*encoded), source->width, source->height, thumb.width, thumb.height};
}

}  // namespace vhb::clipboard
