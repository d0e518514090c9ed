#include "print/native_print_job.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace vhb::print {

namespace {

using NativeResult = boost::system::result<PrintOutcome, NativePrintFailure>;

// Releases one resource on every path out of the job, in reverse order of
// taking (declaration order does that).
class Release {
 public:
  explicit Release(std::function<void()> release) : release_(std::move(release)) {}
  ~Release() {
    if (release_) release_();
  }
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;
  void dismiss() { release_ = nullptr; }

 private:
  std::function<void()> release_;
};

NativeResult fail(std::string message, bool started = false) {
  return NativeResult(boost::system::in_place_error, NativePrintFailure{std::move(message), started});
}

constexpr std::string_view kNoSettings = "the printer driver did not return its settings";
constexpr std::string_view kStoppedAccepting = "the printer stopped accepting pages";

DevmodeReadback readback_of(const PrinterSettings& s) {
  DevmodeReadback r;
  r.color_set = (s.fields & kDmColor) != 0;
  r.color = s.color;
  r.orientation_set = (s.fields & kDmOrientation) != 0;
  r.orientation = s.orientation;
  r.paper_set = (s.fields & kDmPaperSize) != 0;
  r.paper = s.paper;
  r.duplex = (s.fields & kDmDuplex) != 0 ? s.duplex : kDuplexSimplex;
  return r;
}

PrinterSettings edited_settings(PrinterSettings s, const PrintOptions& options) {
  s.duplex = duplex_code(options.duplex);  // always: off asks for simplex
  s.fields |= kDmDuplex;
  if (options.color != ColorMode::auto_) {
    s.color = color_code(options.color);
    s.fields |= kDmColor;
  }
  if (options.orientation) {
    s.orientation = orientation_code(*options.orientation);
    s.fields |= kDmOrientation;
  }
  if (options.paper) {
    s.paper = paper_code(*options.paper);
    s.fields |= kDmPaperSize;
  }
  return s;
}

// The driver's settings with the options written in, or the failure text.
boost::system::result<PrinterSettings, std::string> printer_settings(NativePrintPlatform& p, const std::string& printer,
                                                                     const PrintOptions& options) {
  using Out = boost::system::result<PrinterSettings, std::string>;
  if (auto opened = p.open_printer(printer); !opened)
    return Out(boost::system::in_place_error, "printer not found: " + opened.error());
  Release closing([&p] { p.close_printer(); });
  const int reported = p.settings_size();
  if (reported <= 0) return Out(boost::system::in_place_error, std::string(kNoSettings));
  const auto size = printer_settings_buffer_size(reported);
  const auto defaults = p.default_settings(size);
  if (!defaults) return Out(boost::system::in_place_error, std::string(kNoSettings));
  const auto edited = edited_settings(*defaults, options);
  // A driver that refuses the merge prints with the edited settings.
  return p.merge_settings(edited, size).value_or(edited);
}

// The document as the job holds it open: a PDF the platform loaded, or the
// image decoded whole.
struct OpenedDocument {
  bool is_pdf = false;
  std::optional<DecodedImage> image;

  // A page's size: the PDF page's, or the image's at its resolution.
  NativeCall<PageSizeInches> page_size(NativePrintPlatform& p, std::uint32_t page) const {
    if (!is_pdf) return image_page_inches(image->image.width, image->image.height, image->dpi_x, image->dpi_y);
    const auto dips = p.pdf_page_size(page);
    if (!dips) return NativeCall<PageSizeInches>(boost::system::in_place_error, dips.error());
    return pdf_page_inches(dips->first, dips->second);
  }

  // A page's pixels at the size it is placed at: rendered from the PDF, or
  // the image as decoded.
  NativeCall<PixelImage> pixels(NativePrintPlatform& p, std::uint32_t page, const Placement& placement,
                                PageSizeInches size) const {
    if (!is_pdf) return image->image;
    return p.render_pdf_page(page, render_size(placement, size));
  }
};

// Opens the document and loads it, or decodes it when it is an image; the
// failure text.
boost::system::result<OpenedDocument, std::string> open_document(NativePrintPlatform& p, const std::string& path,
                                                                 bool is_pdf) {
  using Out = boost::system::result<OpenedDocument, std::string>;
  constexpr std::string_view kNotOpened = "Windows could not open the document: ";
  OpenedDocument document{is_pdf, std::nullopt};
  const auto absolute = p.full_path(path).value_or(path);
  if (auto opened = p.open_file(absolute); !opened)
    return Out(boost::system::in_place_error, std::string(kNotOpened) + opened.error());
  if (is_pdf) {
    if (auto loaded = p.load_pdf(); !loaded)
      return Out(boost::system::in_place_error, std::string(kNotOpened) + loaded.error());
    return document;
  }
  auto decoded = p.decode_image();
  if (!decoded) return Out(boost::system::in_place_error, std::string(kNotOpened) + decoded.error());
  document.image = std::move(*decoded);
  return document;
}

// Where the pages of a sheet side go: the printable area and its
// resolution, the grid of cells, and how a page is drawn into its cell.
struct SheetLayout {
  int width = 0, height = 0, dpi_x = 0, dpi_y = 0;
  Grid grid;
  OrientationDecision decision = OrientationDecision::upright;
  bool fit = false;
  bool grey = false;
};

// The layout on the printer's device context, shaped by the first page to
// print; the failure text.
boost::system::result<SheetLayout, std::string> sheet_layout(NativePrintPlatform& p, const OpenedDocument& document,
                                                             const PrintOptions& options, std::uint32_t first_page) {
  using Out = boost::system::result<SheetLayout, std::string>;
  SheetLayout layout;
  layout.width = p.device_caps(kHorzRes);
  layout.height = p.device_caps(kVertRes);
  layout.dpi_x = p.device_caps(kLogPixelsX);
  layout.dpi_y = p.device_caps(kLogPixelsY);
  if (layout.width <= 0 || layout.height <= 0 || layout.dpi_x <= 0 || layout.dpi_y <= 0)
    return Out(boost::system::in_place_error, "the printer reported no printable area");
  p.use_halftone();
  const auto first = document.page_size(p, first_page);
  if (!first) return Out(boost::system::in_place_error, first.error());
  const double aspect = first->width / std::max(first->height, kSmallestPageInches);
  layout.decision = orientation_decision(options.orientation, layout.width, layout.height);
  layout.grid = sheet_grid(options.pages_per_sheet, layout.width, layout.height, aspect,
                           layout.decision == OrientationDecision::automatic);
  layout.fit = options.fit || options.pages_per_sheet >= 2;
  layout.grey = options.color == ColorMode::mono;
  return layout;
}

// Draws one sheet side, each page into its cell; the failure text.
std::optional<std::string> draw_side(NativePrintPlatform& p, const OpenedDocument& document, const SheetLayout& layout,
                                     const SheetSide& side) {
  if (p.start_page() <= 0) return std::string(kStoppedAccepting);
  for (std::uint32_t i = 0; i < side.size(); ++i) {
    const std::uint32_t page = side[i];
    const Cell cell = cell_rect(layout.width, layout.height, layout.grid.columns, layout.grid.rows, i);
    const auto size = document.page_size(p, page);
    if (!size) return size.error();
    const Placement placement = place_page(*size, cell, layout.dpi_x, layout.dpi_y, layout.fit, layout.decision);
    auto pixels = document.pixels(p, page, placement, *size);
    if (!pixels) return fmt::format("page {}: {}", page + 1, pixels.error());
    auto prepared = prepare_page_image(std::move(*pixels), placement.rotated, layout.grey);
    if (!prepared) return prepared.error();
    if (p.stretch_dib(placement, *prepared) == 0) return "the printer driver could not draw the page";
  }
  if (p.end_page() <= 0) return std::string(kStoppedAccepting);
  return std::nullopt;
}

}  // namespace

std::size_t printer_settings_buffer_size(int reported) {
  const auto bytes = static_cast<std::size_t>(std::max(reported, 0));
  return std::max((bytes + 7) / 8 * 8, kMinPrinterSettingsBytes);
}

NativeResult print_native(NativePrintPlatform& p, const std::string& path, const PrintDocument& document,
                          const std::string& printer, const PrintOptions& options) {
  const bool runtime = p.initialize_runtime();
  Release leaving_runtime([&p, runtime] {
    if (runtime) p.uninitialize_runtime();
  });
  const bool is_pdf = document.kind == DocumentKind::pdf;
  if (!is_pdf && document.kind != DocumentKind::image) return fail("native printing handles PDF and images only");

  const auto opened = open_document(p, path, is_pdf);
  if (!opened) return fail(opened.error());
  Release closing_document([&p] { p.release_document(); });

  std::uint32_t page_count = 1;
  if (is_pdf) {
    const auto counted = p.pdf_page_count();
    if (!counted) return fail(counted.error());
    page_count = *counted;
  }
  const auto selected = select_pages(options.pages, page_count);
  if (!selected) return fail(selected.error());

  const auto settings = printer_settings(p, printer, options);
  if (!settings) return fail(settings.error());
  const bool duplex_supported = p.device_capability(kCapabilityDuplex) == 1;
  const bool colour_device = p.device_capability(kCapabilityColorDevice) == 1;
  auto described = describe_applied_options(options, readback_of(*settings), duplex_supported, colour_device);

  if (!p.create_device_context(printer, *settings)) return fail("could not open the printer");
  Release deleting_dc([&p] { p.delete_device_context(); });
  const auto layout = sheet_layout(p, *opened, options, selected->front());
  if (!layout) return fail(layout.error());
  const bool duplex_effective = options.duplex != DuplexMode::off && !contains_duplex(described.ignored);
  const auto plan = plan_sheet_sides(*selected, options.pages_per_sheet, options.copies, duplex_effective);

  const int job = p.start_doc(document.name);
  if (job <= 0) return fail("the print spooler refused the job");
  // From here on the spooler holds a job: a failure drops it and ends the attempt.
  Release aborting([&p] { p.abort_doc(); });
  for (const auto& side : plan) {
    if (auto failed = draw_side(p, *opened, *layout, side)) return fail(std::move(*failed), true);
  }
  aborting.dismiss();  // a finished job the spooler refuses is not aborted
  if (p.end_doc() <= 0) return fail("the print spooler did not accept the finished job", true);
  return PrintOutcome{fmt::format("sent to the Windows print system ({} sheet side(s))", plan.size()),
                      std::move(described.applied), std::move(described.ignored), std::to_string(job)};
}

}  // namespace vhb::print
