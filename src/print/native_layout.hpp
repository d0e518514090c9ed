#pragma once
// The layout the native Windows engine applies itself instead of leaving it
// to the printer driver: which pages, how many on a sheet side, where each
// lands, how large it is rendered, how its pixels are prepared, and which
// options took effect. Pure code: only the drawing of the prepared pixels
// touches the platform, and that is the job's business (native_print_job).
#include <boost/system/result.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "print/print_options.hpp"

namespace vhb::print {

// Device-independent pixels per inch of a PDF page size, and the resolution
// assumed for an image whose own is missing or implausible.
inline constexpr double kDipsPerInch = 96.0;
inline constexpr double kLowestImageDpi = 36.0;
inline constexpr double kSmallestPageInches = 0.01;
inline constexpr double kRenderDpiCap = 300.0;
inline constexpr double kRenderPixelBudget = 40'000'000.0;
// Automatic rotation turns a page only when that makes it clearly larger.
inline constexpr double kRotationGain = 1.0001;

// The printer settings codes of the options (DEVMODE's constants).
inline constexpr std::int16_t kDuplexSimplex = 1, kDuplexVertical = 2, kDuplexHorizontal = 3;
inline constexpr std::int16_t kColorMonochrome = 1, kColorColor = 2;
inline constexpr std::int16_t kOrientPortrait = 1, kOrientLandscape = 2;

std::int16_t duplex_code(DuplexMode duplex);
std::int16_t color_code(ColorMode color);  // 0 for auto
std::int16_t orientation_code(Orientation orientation);
std::int16_t paper_code(PaperSize paper);

struct PageSizeInches {
  double width = 0;
  double height = 0;
};

// A PDF page's size as the document reports it, in 1/96 inch.
PageSizeInches pdf_page_inches(double width_dips, double height_dips);
// An image's size from its pixels and the decoder's resolution.
PageSizeInches image_page_inches(std::uint32_t width_px, std::uint32_t height_px, double dpi_x, double dpi_y);

enum class OrientationDecision : std::uint8_t { upright, rotated, automatic };

// How the job turns its pages, from the requested orientation and the
// printable area the driver gave (a driver that ignored the request leaves
// the area in the other shape; the engine then turns the pages itself).
OrientationDecision orientation_decision(std::optional<Orientation> requested, std::int32_t printable_width,
                                         std::int32_t printable_height);

struct Grid {
  std::uint32_t columns = 1;
  std::uint32_t rows = 1;
  bool operator==(const Grid&) const = default;
};

struct Cell {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Cell&) const = default;
};

struct Placement {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool rotated = false;
  bool operator==(const Placement&) const = default;
};

struct RenderSize {
  std::uint32_t width = 0, height = 0;
  bool operator==(const RenderSize&) const = default;
};

// One side of one sheet: zero-based page indexes; empty is a blank side.
using SheetSide = std::vector<std::uint32_t>;

// The zero-based pages to print, ascending, each once.
boost::system::result<std::vector<std::uint32_t>, std::string> select_pages(const std::optional<std::string>& pages,
                                                                            std::uint32_t count);
Grid sheet_grid(std::uint32_t pages_per_sheet, std::int32_t width, std::int32_t height, double aspect, bool automatic);
std::vector<SheetSide> plan_sheet_sides(std::span<const std::uint32_t> selected, std::uint32_t pages_per_sheet,
                                        std::uint32_t copies, bool duplex_effective);
Cell cell_rect(std::int32_t width, std::int32_t height, std::uint32_t columns, std::uint32_t rows, std::uint32_t index);
Placement place_page(PageSizeInches page, const Cell& cell, std::int32_t dpi_x, std::int32_t dpi_y, bool fit,
                     OrientationDecision decision);
RenderSize render_size(const Placement& placement, PageSizeInches page);

// What the job reads back from the driver's merged settings.
struct DevmodeReadback {
  bool color_set = false;
  std::int16_t color = 0;
  bool orientation_set = false;
  std::int16_t orientation = 0;
  bool paper_set = false;
  std::int16_t paper = 0;
  std::int16_t duplex = kDuplexSimplex;  // simplex when the driver left it out
};

struct AppliedOptions {
  std::vector<std::string> applied;
  std::vector<std::string> ignored;
  bool operator==(const AppliedOptions&) const = default;
};

AppliedOptions describe_applied_options(const PrintOptions& options, const DevmodeReadback& readback,
                                        bool duplex_supported, bool colour_device);
bool contains_duplex(std::span<const std::string> entries);

// BGRA, straight alpha, top row first.
struct PixelImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

inline constexpr std::string_view kIncompletePageImage = "the page image is incomplete";

// The pixels as they are drawn: on white, grey when `grey`, turned left when
// the placement is rotated. Fails when the buffer is shorter than its size.
boost::system::result<PixelImage, std::string> prepare_page_image(PixelImage image, bool rotated, bool grey);
// The image turned 90 degrees counter-clockwise: the top edge becomes the left.
PixelImage rotate_left(const PixelImage& image);

}  // namespace vhb::print
