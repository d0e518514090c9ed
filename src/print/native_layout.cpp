/*
 * Turns print options, page sizes and the printer's measurements into plain numbers, lists and
 * prepared pixels. The functions share no state and are shaped to feed one another: selected page
 * indexes are grouped into sheet sides, a grid gives the cells of a side, and a page is placed in
 * its cell. The placement then sets the bitmap size, and its rotated flag tells the pixel step
 * whether to turn the image. Separately, option values are mapped to driver codes, and those same
 * codes are compared with what the driver reports back to tell applied options from ignored ones.
 */
#include "print/native_layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "print/document_checks.hpp"
#include "print/paper_names.hpp"

namespace vhb::print {

namespace {

// Rounded half away from zero into the signed 32-bit range (not-a-number
// gives 0), and at least 1: a placement is never empty.
std::int32_t device_pixels(double value) {
  if (std::isnan(value)) return 1;
  const double rounded = std::round(value);
  std::int32_t out;
  // The range is checked before the cast because converting a double that does not fit the integer
  // type is undefined behaviour.
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    out = std::numeric_limits<std::int32_t>::max();
  } else if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    out = std::numeric_limits<std::int32_t>::min();
  } else {
    out = static_cast<std::int32_t>(rounded);
  }
  return out < 2 ? 1 : out;
}

// Rounds down, unlike device_pixels, so that rounding does not lift a size above the limits
// render_size has just applied. Not-a-number and anything below 2 give 1, and huge values stop at
// the largest 32-bit number.
std::uint32_t bitmap_pixels(double value) {
  if (std::isnan(value) || value < 2) return 1;
  const double floored = std::floor(value);
  if (floored >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(floored);
}

std::int32_t at_least_one(std::int32_t v) { return v < 2 ? 1 : v; }

// Expects a duplex mode other than off, which would come out as "short_edge";
// describe_applied_options rules off out before calling.
std::string_view duplex_name(DuplexMode duplex) { return duplex == DuplexMode::long_edge ? "long_edge" : "short_edge"; }

}  // namespace

std::int16_t duplex_code(DuplexMode duplex) {
  switch (duplex) {
    case DuplexMode::off: return kDuplexSimplex;
    case DuplexMode::long_edge: return kDuplexVertical;
    case DuplexMode::short_edge: return kDuplexHorizontal;
  }
  // Reached only by a value outside the enumerators; it is treated as single-sided.
  return kDuplexSimplex;
}

std::int16_t color_code(ColorMode color) {
  switch (color) {
    case ColorMode::auto_: return 0;
    case ColorMode::color: return kColorColor;
    case ColorMode::mono: return kColorMonochrome;
  }
  return 0;
}

std::int16_t orientation_code(Orientation orientation) {
  return orientation == Orientation::landscape ? kOrientLandscape : kOrientPortrait;
}

std::int16_t paper_code(PaperSize paper) {
  switch (paper) {
    case PaperSize::a4: return 9;
    case PaperSize::a3: return 8;
    case PaperSize::a5: return 11;
    case PaperSize::letter: return 1;
    case PaperSize::legal: return 5;
  }
  return 9;
}

PageSizeInches pdf_page_inches(double width_dips, double height_dips) {
  return {width_dips / kDipsPerInch, height_dips / kDipsPerInch};
}

PageSizeInches image_page_inches(std::uint32_t width_px, std::uint32_t height_px, double dpi_x, double dpi_y) {
  // Each axis is judged on its own: a resolution that is not finite or is below 36 counts as 96,
  // so 960 pixels with a reported 0 dpi become 10 inches and the division never meets zero.
  const auto usable = [](double dpi) { return std::isfinite(dpi) && dpi >= kLowestImageDpi ? dpi : kDipsPerInch; };
  return {width_px / usable(dpi_x), height_px / usable(dpi_y)};
}

OrientationDecision orientation_decision(std::optional<Orientation> requested, std::int32_t printable_width,
                                         std::int32_t printable_height) {
  if (!requested) return OrientationDecision::automatic;
  // The comparisons are strict, so a square printable area suits either orientation and the pages
  // stay upright.
  const bool area_wrong =
      *requested == Orientation::portrait ? printable_width > printable_height : printable_width < printable_height;
  return area_wrong ? OrientationDecision::rotated : OrientationDecision::upright;
}

boost::system::result<std::vector<std::uint32_t>, std::string> select_pages(const std::optional<std::string>& pages,
                                                                            std::uint32_t count) {
  using Out = boost::system::result<std::vector<std::uint32_t>, std::string>;
  if (count == 0) return Out(boost::system::in_place_error, "the document has no pages");
  std::vector<std::uint32_t> selected;
  if (!pages) {
    for (std::uint32_t i = 0; i < count; ++i) selected.push_back(i);
    return selected;
  }
  const auto ranges = parse_page_ranges(*pages);
  if (!ranges) return Out(boost::system::in_place_error, ranges.error().display());
  // Walking the pages rather than the ranges is what sorts the result and removes duplicates:
  // "3,1-2,2" on a five-page document gives 0, 1, 2. Ranges reaching past the end are cut off at
  // the last page, open ones included.
  for (std::uint32_t p = 1; p <= count; ++p) {
    const bool wanted =
        std::any_of(ranges->begin(), ranges->end(), [p](const PageRange& r) { return r.first <= p && p <= r.last; });
    if (wanted) selected.push_back(p - 1);
  }
  if (selected.empty())
    return Out(boost::system::in_place_error,
               fmt::format("none of the requested pages exist \u2014 the document has {} page(s)", count));
  return selected;
}

Grid sheet_grid(std::uint32_t pages_per_sheet, std::int32_t width, std::int32_t height, double aspect, bool automatic) {
  Grid first, second;
  switch (pages_per_sheet) {
    case 2: first = {2, 1}, second = {1, 2}; break;
    case 6: first = {3, 2}, second = {2, 3}; break;
    case 4: return {2, 2};
    case 9: return {3, 3};
    case 16: return {4, 4};
    default: return {1, 1};
  }
  if (!std::isfinite(aspect) || aspect <= 0) aspect = 1;
  // The area one page covers when fitted into a cell of this grid, with aspect as width over
  // height. For 2 pages on 800 by 600 at aspect 0.75, two columns give a height of min(533, 600)
  // and about 213,000 pixels, while two rows give a height of 300 and 67,500, so two columns win.
  const auto area = [&](const Grid& g) {
    const double cw = static_cast<double>(width) / g.columns, ch = static_cast<double>(height) / g.rows;
    const double h = std::min(cw / aspect, ch);
    double best = h * h * aspect;
    // When pages may be turned, a grid is judged by the better of the two ways a page can lie in
    // its cell.
    if (automatic) {
      const double turned = std::min(cw * aspect, ch);
      best = std::max(best, turned * turned / aspect);
    }
    return best;
  };
  // On a tie the grid with more rows than columns is taken.
  return area(first) > area(second) ? first : second;
}

std::vector<SheetSide> plan_sheet_sides(std::span<const std::uint32_t> selected, std::uint32_t pages_per_sheet,
                                        std::uint32_t copies, bool duplex_effective) {
  const std::size_t per_side = std::max<std::uint32_t>(pages_per_sheet, 1);
  std::vector<SheetSide> copy;
  for (std::size_t i = 0; i < selected.size(); i += per_side)
    copy.emplace_back(selected.begin() + i, selected.begin() + std::min(selected.size(), i + per_side));
  const std::uint32_t repeats = std::max<std::uint32_t>(copies, 1);
  std::vector<SheetSide> plan;
  // Copies are laid out one whole set after another. Three single-page sides printed twice in
  // duplex give 0, 1, 2, blank, 0, 1, 2; the last copy gets no blank side after it.
  for (std::uint32_t c = 0; c < repeats; ++c) {
    plan.insert(plan.end(), copy.begin(), copy.end());
    // Each copy starts on a sheet of its own when both sides are printed.
    if (duplex_effective && copy.size() % 2 == 1 && c + 1 < repeats) plan.emplace_back();
  }
  return plan;
}

Cell cell_rect(std::int32_t width, std::int32_t height, std::uint32_t columns, std::uint32_t rows,
               std::uint32_t index) {
  const auto cols = static_cast<std::int64_t>(std::max<std::uint32_t>(columns, 1));
  const auto rws = static_cast<std::int64_t>(std::max<std::uint32_t>(rows, 1));
  const std::int64_t w = width, h = height, i = index;
  // The gap between cells is a hundredth of the shorter side, and a lone cell has none. Each cell
  // gives up half of it on every edge: on 1000 by 800 with two columns the gap is 8, so cell 1
  // starts at x 504, y 4 and measures 492 by 792.
  const std::int64_t gap = cols * rws >= 2 ? std::min(w, h) / 100 : 0;
  Cell cell;
  cell.x = static_cast<std::int32_t>((w / cols) * (i % cols) + gap / 2);
  cell.y = static_cast<std::int32_t>((i / cols) * (h / rws) + gap / 2);
  cell.width = at_least_one(static_cast<std::int32_t>(w / cols - gap));
  cell.height = at_least_one(static_cast<std::int32_t>(h / rws - gap));
  return cell;
}

Placement place_page(PageSizeInches page, const Cell& cell, std::int32_t dpi_x, std::int32_t dpi_y, bool fit,
                     OrientationDecision decision) {
  // The lower bound keeps a page reported with zero size from causing a division by zero in the
  // scales below.
  const double w = std::max(page.width, kSmallestPageInches), h = std::max(page.height, kSmallestPageInches);
  const double cw = cell.width, ch = cell.height, dx = dpi_x, dy = dpi_y;
  bool rotated = decision == OrientationDecision::rotated;
  if (decision == OrientationDecision::automatic) {
    const bool shapes_differ = (w > h) != (cell.width > cell.height);
    const double upright_scale = std::min(cw / (w * dx), ch / (h * dy));
    const double rotated_scale = std::min(cw / (h * dx), ch / (w * dy));
    // A landscape 11 by 8.5 inch page in a 5100 by 6600 cell at 600 dpi fits upright at scale 0.77
    // but turned at 1.0, so it is turned. Nearly square pages stay upright.
    rotated = shapes_differ && std::abs(w - h) > kSmallestPageInches && rotated_scale > kRotationGain * upright_scale;
  }
  // When the page is turned its height runs along the horizontal axis, so the sides are swapped
  // before each is multiplied by that axis's resolution.
  double placed_w = (rotated ? h : w) * dx, placed_h = (rotated ? w : h) * dy;
  // Fitting enlarges small pages as well as shrinking large ones. Without it the page keeps its
  // real size and may be larger than the cell, in which case the centring below starts it outside
  // the cell's edge.
  if (fit) {
    const double scale = std::min(cw / placed_w, ch / placed_h);
    placed_w *= scale;
    placed_h *= scale;
  }
  Placement p;
  p.width = device_pixels(placed_w);
  p.height = device_pixels(placed_h);
  p.x = static_cast<std::int32_t>(cell.x + (static_cast<std::int64_t>(cell.width) - p.width) / 2);
  p.y = static_cast<std::int32_t>(cell.y + (static_cast<std::int64_t>(cell.height) - p.height) / 2);
  p.rotated = rotated;
  return p;
}

RenderSize render_size(const Placement& placement, PageSizeInches page) {
  // The bitmap is rendered upright and turned afterwards by prepare_page_image, so a rotated
  // placement's sides are swapped back here.
  const double tw = at_least_one(placement.rotated ? placement.height : placement.width);
  const double th = at_least_one(placement.rotated ? placement.width : placement.height);
  const double longest_w = std::min(tw, std::max(page.width, kSmallestPageInches) * kRenderDpiCap);
  const double longest_h = std::min(th, std::max(page.height, kSmallestPageInches) * kRenderDpiCap);
  const double aspect = tw / th;
  double width, height;
  // Whichever side reaches its limit first sets the size and the other follows from the
  // placement's proportions. A letter page placed at 5100 by 6600 is rendered at 2550 by 3300.
  if (longest_w / longest_h > aspect) {
    width = longest_h * aspect;
    height = longest_h;
  } else {
    width = longest_w;
    height = longest_w / aspect;
  }
  if (width * height > kRenderPixelBudget) {
    // The square root is needed because both sides shrink by the factor: 10000 by 8000 is twice
    // the budget, so each side is multiplied by about 0.707, giving 7071 by 5656.
    const double shrink = std::sqrt(kRenderPixelBudget / (width * height));
    width *= shrink;
    height *= shrink;
  }
  return {bitmap_pixels(width), bitmap_pixels(height)};
}

AppliedOptions describe_applied_options(const PrintOptions& options, const DevmodeReadback& readback,
                                        bool duplex_supported, bool colour_device) {
  AppliedOptions out;
  if (options.copies >= 2) out.applied.push_back(fmt::format("copies={}", options.copies));
  if (options.duplex != DuplexMode::off) {
    if (duplex_supported && readback.duplex == duplex_code(options.duplex)) {
      out.applied.push_back(fmt::format("duplex={}", duplex_name(options.duplex)));
    } else {
      out.ignored.emplace_back("duplex");
    }
  }
  if (options.color == ColorMode::mono) {
    out.applied.emplace_back("mono");  // the engine greys the pixels itself
  } else if (options.color == ColorMode::color) {
    // Colour counts as refused only if the driver explicitly reports monochrome; a readback
    // without a colour setting is accepted. Paper below is stricter and needs a reported, matching
    // code.
    const bool kept_mono = readback.color_set && readback.color == kColorMonochrome;
    if (colour_device && !kept_mono) {
      out.applied.emplace_back("color");
    } else {
      out.ignored.emplace_back("color_mode");
    }
  }
  if (options.pages) {
    // The ranges are listed in their normal form rather than as typed; text that does not parse
    // adds no entry to either list.
    if (const auto ranges = parse_page_ranges(*options.pages))
      out.applied.push_back("pages=" + format_page_ranges(*ranges));
  }
  if (options.paper) {
    if (readback.paper_set && readback.paper == paper_code(*options.paper)) {
      out.applied.push_back(fmt::format("paper={}", paper_name(*options.paper)));
    } else {
      out.ignored.emplace_back("paper");
    }
  }
  if (options.orientation)  // the engine turns the pages when the driver did not
    out.applied.push_back(options.orientation == Orientation::landscape ? "orientation=landscape"
                                                                        : "orientation=portrait");
  if (options.pages_per_sheet >= 2) out.applied.push_back(fmt::format("pages_per_sheet={}", options.pages_per_sheet));
  return out;
}

// Matches the bare word that describe_applied_options puts in the ignored list; an applied entry
// such as "duplex=long_edge" does not match.
bool contains_duplex(std::span<const std::string> entries) {
  return std::find(entries.begin(), entries.end(), "duplex") != entries.end();
}

boost::system::result<PixelImage, std::string> prepare_page_image(PixelImage image, bool rotated, bool grey) {
  // Widened to 64 bits before multiplying, since the product of two 32-bit sides can exceed 32
  // bits. A buffer longer than needed is accepted.
  const std::uint64_t needed = std::uint64_t{image.width} * image.height * 4;
  if (image.pixels.size() < needed) return {boost::system::in_place_error, std::string(kIncompletePageImage)};
  auto& px = image.pixels;
  const std::size_t whole = px.size() / 4 * 4;
  for (std::size_t i = 0; i < whole; i += 4) {
    // Alpha is read before the pixel is overwritten as opaque. Black at alpha 128 blends to 127,
    // the added 127 making the division round to nearest.
    const unsigned alpha = px[i + 3];
    for (std::size_t c = 0; c < 3; ++c)  // on white paper
      px[i + c] = static_cast<std::uint8_t>((px[i + c] * alpha + (255 - alpha) * 255 + 127) / 255);
    px[i + 3] = 255;
    if (grey) {
      const unsigned b = px[i], g = px[i + 1], r = px[i + 2];
      // Works on the colours already blended with white. The weights add up to 1000, so white
      // stays 255, while pure red becomes 76.
      const auto y = static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
      px[i] = px[i + 1] = px[i + 2] = y;
    }
  }
  if (rotated) return rotate_left(image);
  return image;
}

// The buffer must hold at least width times height times 4 bytes, which prepare_page_image checks
// before calling.
PixelImage rotate_left(const PixelImage& image) {
  PixelImage out;
  out.width = image.height;
  out.height = image.width;
  out.pixels.resize(std::size_t{image.width} * image.height * 4);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::size_t from = (std::size_t{y} * image.width + x) * 4;
      // Column x becomes row width - 1 - x, and row y becomes column y. In a 3 by 2 image the top
      // right pixel (2, 0) lands at the top left of a 2 by 3 result.
      const std::size_t to = (std::size_t{image.width - 1 - x} * out.width + y) * 4;
      std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(from), 4,
                  out.pixels.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  return out;
}

}  // namespace vhb::print
