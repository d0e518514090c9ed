/*
 * Checks the arithmetic between a document's pages and the printer's drawing calls, without a
 * printer. Pages are selected, grouped into sheet sides and given a grid; each page then gets a
 * cell, a placement in device pixels and a size to render at. Two more tests cover the report of
 * applied and ignored options and the preparation of pixels. The expected numbers are exact, so a
 * change in rounding or margins shows here first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print/native_layout.hpp"

namespace vhb::print {
namespace {

using Sides = std::vector<SheetSide>;

TEST(NativeLayoutTest, SelectedPages) {
  struct Case {
    std::optional<std::string> pages;
    std::uint32_t count;
    std::vector<std::uint32_t> selected;
    std::string failure;
  };
  // Page texts count from 1, the result from 0. Pages come back sorted and without repeats, so
  // "3,1-2,2" gives 0, 1, 2, and a range past the end is clipped: "2-10" of 4 pages gives 1, 2, 3.
  // It is a failure when nothing is left, and a document of 0 pages gets its own message even when
  // a range was given.
  const std::vector<Case> cases = {
      {std::nullopt, 3, {0, 1, 2}, ""},
      {"2-10", 4, {1, 2, 3}, ""},
      {"3,1-2,2", 5, {0, 1, 2}, ""},
      {"1", 1, {0}, ""},
      {"5-", 3, {}, "none of the requested pages exist \u2014 the document has 3 page(s)"},
      {"2", 1, {}, "none of the requested pages exist \u2014 the document has 1 page(s)"},
      {std::nullopt, 0, {}, "the document has no pages"},
      {"1", 0, {}, "the document has no pages"},
      {"x", 2, {}, "invalid page range \"x\" (example: 1-3,5,8-)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pages.value_or("(all)") + " of " + std::to_string(c.count));
    const auto got = select_pages(c.pages, c.count);
    if (c.failure.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.selected);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.failure);
    }
  }
}

TEST(NativeLayoutTest, SheetSidesWithCopiesAndDuplex) {
  const std::vector<std::uint32_t> five = {0, 1, 2, 3, 4}, three = {0, 1, 2}, four = {0, 1, 2, 3},
                                   six = {0, 1, 2, 3, 4, 5};
  // Five pages at two per side need 3 sides. With duplex an empty side follows, so the second copy
  // starts on a fresh sheet; nothing is added after the last copy, which gives 3 + 1 + 3 = 7
  // sides.
  EXPECT_EQ(plan_sheet_sides(five, 2, 2, true), (Sides{{0, 1}, {2, 3}, {4}, {}, {0, 1}, {2, 3}, {4}}));
  const auto eleven = plan_sheet_sides(three, 1, 3, true);
  EXPECT_EQ(eleven, (Sides{{0}, {1}, {2}, {}, {0}, {1}, {2}, {}, {0}, {1}, {2}}));
  // Four sides already fill two sheets, so no blanks are added: 4 x 3 = 12.
  EXPECT_EQ(plan_sheet_sides(four, 1, 3, true).size(), 12u);
  EXPECT_EQ(plan_sheet_sides(three, 1, 3, false).size(), 9u);
  EXPECT_EQ(plan_sheet_sides(six, 4, 1, false), (Sides{{0, 1, 2, 3}, {4, 5}}));
  // Zero pages per side and zero copies are both treated as 1.
  EXPECT_EQ(plan_sheet_sides(three, 0, 0, true), (Sides{{0}, {1}, {2}}));
}

TEST(NativeLayoutTest, GridsByPagesPerSheet) {
  EXPECT_EQ(sheet_grid(1, 4800, 6600, 0.77, true), (Grid{1, 1}));
  EXPECT_EQ(sheet_grid(4, 4800, 6600, 0.77, true), (Grid{2, 2}));
  // Nine and sixteen ignore the shape of the printable area.
  EXPECT_EQ(sheet_grid(9, 100, 9000, 5.0, false), (Grid{3, 3}));
  EXPECT_EQ(sheet_grid(16, 9000, 100, 0.1, false), (Grid{4, 4}));
  // The wide area takes its two pages side by side: a cell of about 3300 x 4800 holds a larger
  // letter page than one of 6600 x 2400.
  EXPECT_EQ(sheet_grid(2, 6600, 4800, 8.5 / 11, true), (Grid{2, 1}));
  EXPECT_EQ(sheet_grid(6, 6600, 4800, 8.5 / 11, false), (Grid{3, 2}));
  EXPECT_EQ(sheet_grid(6, 4800, 6600, 8.5 / 11, false), (Grid{2, 3}));
  // A square page on a square area ties: the second candidate wins; so does
  // an aspect that is not a positive number.
  EXPECT_EQ(sheet_grid(2, 1000, 1000, 1.0, true), (Grid{1, 2}));
  EXPECT_EQ(sheet_grid(2, 1000, 1000, -3.0, false), (Grid{1, 2}));
}

TEST(NativeLayoutTest, WorkedLetterLayoutTwoPerSheet) {
  const PageSizeInches letter{8.5, 11};
  const Grid grid = sheet_grid(2, 4800, 6600, letter.width / letter.height, true);
  EXPECT_EQ(grid, (Grid{1, 2}));
  // Each half is 4800 x 3300, and an inset of 24 on each edge leaves 4752 x 3252; the second half
  // starts at 3300 + 24 = 3324.
  const Cell top = cell_rect(4800, 6600, grid.columns, grid.rows, 0);
  const Cell bottom = cell_rect(4800, 6600, grid.columns, grid.rows, 1);
  EXPECT_EQ(top, (Cell{24, 24, 4752, 3252}));
  EXPECT_EQ(bottom, (Cell{24, 3324, 4752, 3252}));
  const auto placed_top = place_page(letter, top, 600, 600, true, OrientationDecision::automatic);
  const auto placed_bottom = place_page(letter, bottom, 600, 600, true, OrientationDecision::automatic);
  // Turned, the page is 11 wide and 8.5 high. Height 3252 gives a width of 3252 x 11 / 8.5 = 4208,
  // and centring gives 24 + (4752 - 4208) / 2 = 296.
  EXPECT_EQ(placed_top, (Placement{296, 24, 4208, 3252, true}));
  EXPECT_EQ(placed_bottom, (Placement{296, 3324, 4208, 3252, true}));
  // The render size belongs to the page before turning, so 2550 goes with the placed height 3252
  // and 3299 with the width 4208, both reduced by the same factor of about 0.784.
  EXPECT_EQ(render_size(placed_top, letter), (RenderSize{2550, 3299}));
}

TEST(NativeLayoutTest, PlacementAtActualSizeAndTurns) {
  const PageSizeInches letter{8.5, 11};
  const Cell whole = cell_rect(4800, 6600, 1, 1, 0);
  EXPECT_EQ(whole, (Cell{0, 0, 4800, 6600}));
  // At 600 dpi the page is 8.5 x 600 = 5100 wide on an area of 4800, so centring puts its left
  // edge at -150.
  EXPECT_EQ(place_page(letter, whole, 600, 600, false, OrientationDecision::upright),
            (Placement{-150, 0, 5100, 6600, false}));
  EXPECT_TRUE(place_page(letter, whole, 600, 600, true, OrientationDecision::rotated).rotated);
  // Automatic turns nothing whose shape already matches its cell.
  EXPECT_FALSE(place_page(letter, whole, 600, 600, true, OrientationDecision::automatic).rotated);
  // A page this close to square stays upright even in a wide cell, since turning it would gain
  // next to nothing.
  EXPECT_FALSE(place_page({5, 5.005}, {0, 0, 600, 300}, 100, 100, true, OrientationDecision::automatic).rotated);
  // Degenerate sizes still give a drawable placement.
  const auto tiny = place_page({0, 0}, {0, 0, 1, 1}, 1, 1, false, OrientationDecision::upright);
  EXPECT_EQ(tiny.width, 1);
  EXPECT_EQ(tiny.height, 1);
  // Rendering stays within the pixel budget.
  const auto big = render_size({0, 0, 100000, 100000, false}, {400, 400});
  // The product is formed in 64 bits, so an oversized result cannot wrap round and pass.
  EXPECT_LE(std::uint64_t{big.width} * big.height, 40'000'000u);
  EXPECT_EQ(big.width, big.height);
}

TEST(NativeLayoutTest, OrientationDecisionAndSizes) {
  EXPECT_EQ(orientation_decision(std::nullopt, 10, 20), OrientationDecision::automatic);
  // An explicit orientation is compared with the shape of the printable area, and the page is
  // turned when the two differ.
  EXPECT_EQ(orientation_decision(Orientation::landscape, 4800, 6600), OrientationDecision::rotated);
  EXPECT_EQ(orientation_decision(Orientation::landscape, 6600, 4800), OrientationDecision::upright);
  EXPECT_EQ(orientation_decision(Orientation::portrait, 6600, 4800), OrientationDecision::rotated);
  EXPECT_EQ(orientation_decision(Orientation::portrait, 4800, 6600), OrientationDecision::upright);
  // A resolution of 0, 20 or infinity is replaced by 96 dpi: 720 / 96 = 7.5 and 360 / 96 = 3.75.
  // 36 dpi is believed and gives 720 / 36 = 20.
  const auto at = [](double dpi) { return image_page_inches(720, 360, dpi, dpi); };
  EXPECT_DOUBLE_EQ(at(0).width, 7.5);
  EXPECT_DOUBLE_EQ(at(20).width, 7.5);
  EXPECT_DOUBLE_EQ(at(36).width, 20);
  EXPECT_DOUBLE_EQ(at(std::numeric_limits<double>::infinity()).height, 3.75);
  EXPECT_DOUBLE_EQ(pdf_page_inches(816, 1056).height, 11);
}

TEST(NativeLayoutTest, AppliedAndIgnoredOptions) {
  struct Case {
    std::string name;
    PrintOptions options;
    DevmodeReadback readback;
    bool duplex_supported;
    bool colour_device;
    AppliedOptions expected;
  };
  PrintOptions all;
  all.copies = 2, all.duplex = DuplexMode::long_edge, all.color = ColorMode::color, all.pages = "1-3,5,8-";
  all.paper = PaperSize::letter, all.orientation = Orientation::landscape, all.pages_per_sheet = 4;
  const DevmodeReadback honoured{.color_set = true, .color = 2, .paper_set = true, .paper = 1, .duplex = 2};
  PrintOptions mono;
  mono.color = ColorMode::mono;
  PrintOptions a3;
  a3.paper = PaperSize::a3;
  PrintOptions colour;
  colour.color = ColorMode::color;
  PrintOptions quiet;
  quiet.fit = false;
  // Copies, pages, orientation and pages per sheet are reported as applied even with an empty
  // readback. Duplex, colour and paper depend on the printer: duplex code 3 is the short edge, not
  // the long edge asked for, and paper 9 is A4, not A3. Mono counts as applied even without a
  // readback.
  const std::vector<Case> cases = {
      {"all honoured",
       all,
       honoured,
       true,
       true,
       {{"copies=2", "duplex=long_edge", "color", "pages=1-3,5,8-", "paper=Letter", "orientation=landscape",
         "pages_per_sheet=4"},
        {}}},
      {"nothing honoured",
       all,
       {},
       false,
       false,
       {{"copies=2", "pages=1-3,5,8-", "orientation=landscape", "pages_per_sheet=4"},
        {"duplex", "color_mode", "paper"}}},
      {"duplex read back as another code",
       all,
       {.paper_set = true, .paper = 1, .duplex = 3},
       true,
       true,
       {{"copies=2", "color", "pages=1-3,5,8-", "paper=Letter", "orientation=landscape", "pages_per_sheet=4"},
        {"duplex"}}},
      {"mono even on a monochrome printer", mono, {}, false, false, {{"mono"}, {}}},
      {"a3 kept as a4", a3, {.paper_set = true, .paper = 9}, false, false, {{}, {"paper"}}},
      {"colour kept monochrome", colour, {.color_set = true, .color = 1}, false, true, {{}, {"color_mode"}}},
      {"defaults and fit off", quiet, {}, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = describe_applied_options(c.options, c.readback, c.duplex_supported, c.colour_device);
    EXPECT_EQ(got.applied, c.expected.applied);
    EXPECT_EQ(got.ignored, c.expected.ignored);
  }
  const std::vector<std::string> ignored = {"color_mode", "duplex"};
  EXPECT_TRUE(contains_duplex(ignored));
  EXPECT_FALSE(contains_duplex(std::vector<std::string>{"paper"}));
}

TEST(NativeLayoutTest, PixelsOnWhiteGreyAndTurned) {
  // Two pixels in a row: transparent red, opaque blue-green; plus a stray byte.
  PixelImage image{{0, 0, 255, 0, 200, 100, 0, 255, 7}, 2, 1};
  const auto flat = prepare_page_image(image, false, false);
  ASSERT_TRUE(flat);
  // Pixels are stored as blue, green, red, alpha, so the transparent red one turns white.
  // Comparing 8 bytes leaves open what becomes of the stray ninth.
  EXPECT_EQ(std::vector<std::uint8_t>(flat->pixels.begin(), flat->pixels.begin() + 8),
            (std::vector<std::uint8_t>{255, 255, 255, 255, 200, 100, 0, 255}));
  const auto grey = prepare_page_image(image, false, true);
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->pixels[4], grey->pixels[5]);
  EXPECT_EQ(grey->pixels[5], grey->pixels[6]);
  // The weights apply to red 0, green 100 and blue 200: (0 + 58700 + 22800 + 500) / 1000 = 82.
  EXPECT_EQ(grey->pixels[4], (299 * 0 + 587 * 100 + 114 * 200 + 500) / 1000);
  const auto turned = prepare_page_image(image, true, false);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->width, 1u);
  EXPECT_EQ(turned->height, 2u);
  // The right pixel of the top row is now the top of the left column.
  EXPECT_EQ(turned->pixels[0], 200);
  EXPECT_EQ(turned->pixels[4], 255);
  const auto short_buffer = prepare_page_image({{1, 2, 3}, 1, 1}, false, false);
  ASSERT_FALSE(short_buffer);
  EXPECT_EQ(short_buffer.error(), "the page image is incomplete");
  // 2 x 3 turned: (x, y) goes to column y, row (2 - 1 - x).
  PixelImage grid{{}, 2, 3};
  // The first byte numbers the pixels: rows 0 1, 2 3 and 4 5 must become 1 3 5 and 0 2 4.
  for (std::uint8_t i = 0; i < 6; ++i) grid.pixels.insert(grid.pixels.end(), {i, 0, 0, 255});
  const auto left = rotate_left(grid);
  std::vector<std::uint8_t> firsts;
  for (std::size_t i = 0; i < left.pixels.size(); i += 4) firsts.push_back(left.pixels[i]);
  EXPECT_EQ(firsts, (std::vector<std::uint8_t>{1, 3, 5, 0, 2, 4}));
}

}  // namespace
}  // namespace vhb::print
