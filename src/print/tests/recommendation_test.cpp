/*
 * Exercises recommend_printer, which picks one printer from a list and proposes options with a
 * reason for each choice. The tables pair a printer list and an optional document with the
 * expected printer, reasons and options. Most rows sit next to a neighbour that differs in one
 * fact, so a moved threshold or a changed ranking shows up under the name of its row. The order of
 * the reasons is part of the expectation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print/recommendation.hpp"

namespace vhb::print {
namespace {

// Takes online before is_default, whereas the Printer fields come in the opposite order, so the
// two are swapped when passed on. Colour and duplex left out mean unknown, which is not the same
// as false.
Printer printer(std::string name, bool online, bool is_default, std::optional<bool> color = std::nullopt,
                std::optional<bool> duplex = std::nullopt, std::vector<std::string> papers = {}) {
  return Printer{std::move(name), std::nullopt, std::nullopt, is_default, online, color, duplex, std::move(papers)};
}

PrintDocument doc(DocumentKind kind, std::optional<std::uint32_t> pages) { return {"d", 10, kind, pages}; }

// Home is the default but offline, so Office wins as best available. Twelve pages bring both
// duplex and two pages per sheet, and A4 is taken from the paper list. The colour stays at its
// default because the document is a PDF, even though Office prints colour.
TEST(RecommendationTest, WorkedExample) {
  const std::vector<Printer> printers = {printer("Office", true, false, true, true, {"A4", "Letter"}),
                                         printer("Home", false, true, false, std::nullopt)};
  const auto pdf = doc(DocumentKind::pdf, 12);
  const auto r = recommend_printer(printers, &pdf);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->printer, "Office");
  EXPECT_EQ(r->reasons, (std::vector<std::string>{"best_available", "duplex_saves_paper", "long_document_2_up"}));
  PrintOptions expected;
  expected.printer = "Office";
  expected.duplex = DuplexMode::long_edge;
  expected.paper = PaperSize::a4;
  expected.pages_per_sheet = 2;
  EXPECT_EQ(r->options, expected);
}

TEST(RecommendationTest, ChoiceAndReasons) {
  struct Case {
    std::string name;
    std::vector<Printer> printers;
    std::optional<PrintDocument> document;
    std::string chosen;
    std::vector<std::string> reasons;
    // Rows that leave out these last three fields assert that the recommendation kept the default.
    ColorMode color = ColorMode::auto_;
    DuplexMode duplex = DuplexMode::off;
    std::uint8_t per_sheet = 1;
  };
  // Being online outranks being the default, and the name only settles ties, compared by character
  // code: Z (0x5A) comes before a (0x61). Duplex starts at two pages and is withheld only when the
  // printer is known to lack it, while colour and mono need a printer known to print colour. Two
  // pages per sheet start at eight pages, so seven stay at one. The 30-page image shows that
  // images get neither page rule.
  const std::vector<Case> cases = {
      {"one offline printer", {printer("P", false, false)}, std::nullopt, "P", {"best_available", "printer_offline"}},
      {"default wins", {printer("A", true, false), printer("B", true, true)}, std::nullopt, "B", {"default_printer"}},
      {"online beats offline default",
       {printer("Def", false, true), printer("On", true, false)},
       std::nullopt,
       "On",
       {"best_available"}},
      {"ties to the smallest name",
       {printer("beta", true, false), printer("alpha", true, false)},
       std::nullopt,
       "alpha",
       {"best_available"}},
      {"upper case sorts first",
       {printer("alpha", true, false), printer("Zeta", true, false)},
       std::nullopt,
       "Zeta",
       {"best_available"}},
      {"colour for an image",
       {printer("mono", true, false, false), printer("photo", true, false, true)},
       doc(DocumentKind::image, 30),
       "photo",
       {"best_available", "photo_in_color"},
       ColorMode::color},
      {"image on a printer of unknown colour",
       {printer("p", true, false)},
       doc(DocumentKind::image, 1),
       "p",
       {"best_available"}},
      {"two pages, duplex unknown",
       {printer("p", true, false)},
       doc(DocumentKind::pdf, 2),
       "p",
       {"best_available", "duplex_saves_paper"},
       ColorMode::auto_,
       DuplexMode::long_edge},
      {"two pages, no duplex",
       {printer("p", true, false, std::nullopt, false)},
       doc(DocumentKind::pdf, 2),
       "p",
       {"best_available"}},
      {"one page", {printer("p", true, false, std::nullopt, true)}, doc(DocumentKind::pdf, 1), "p", {"best_available"}},
      {"no page count",
       {printer("p", true, false, std::nullopt, true)},
       doc(DocumentKind::pdf, std::nullopt),
       "p",
       {"best_available"}},
      {"eight pages",
       {printer("p", true, false, std::nullopt, false)},
       doc(DocumentKind::pdf, 8),
       "p",
       {"best_available", "long_document_2_up"},
       ColorMode::auto_,
       DuplexMode::off,
       2},
      {"seven pages",
       {printer("p", true, false, std::nullopt, false)},
       doc(DocumentKind::pdf, 7),
       "p",
       {"best_available"}},
      {"text in mono",
       {printer("p", true, true, true, false)},
       doc(DocumentKind::text, 1),
       "p",
       {"default_printer", "text_in_mono"},
       ColorMode::mono},
      {"text, colour unknown", {printer("p", true, true)}, doc(DocumentKind::text, 1), "p", {"default_printer"}},
  };
  for (const auto& c : cases) {
    // The pointer refers to the document inside the table row, which outlives the call; a null
    // pointer stands for no document.
    const auto r = recommend_printer(c.printers, c.document ? &*c.document : nullptr);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->printer, c.chosen) << c.name;
    EXPECT_EQ(r->options.printer, c.chosen) << c.name;
    EXPECT_EQ(r->reasons, c.reasons) << c.name;
    EXPECT_EQ(r->options.color, c.color) << c.name;
    EXPECT_EQ(r->options.duplex, c.duplex) << c.name;
    EXPECT_EQ(r->options.pages_per_sheet, c.per_sheet) << c.name;
    EXPECT_EQ(r->options.copies, 1U);
    EXPECT_TRUE(r->options.fit);
  }
  // With no printers there is nothing to recommend, so the result is empty.
  EXPECT_FALSE(recommend_printer({}, nullptr));
}

// A4 is preferred over Letter wherever it stands in the list, and case does not matter. The whole
// name must match: "A4 210x297mm" does not count as A4, so Letter is chosen there. A list with
// neither leaves the paper unset.
TEST(RecommendationTest, PaperFromTheChosenPrinter) {
  struct Case {
    std::vector<std::string> papers;
    std::optional<PaperSize> paper;
  };
  const std::vector<Case> cases = {
      {{"Letter", "a4"}, PaperSize::a4}, {{"A4"}, PaperSize::a4},   {{"A4 210x297mm", "Letter"}, PaperSize::letter},
      {{"LETTER"}, PaperSize::letter},   {{"Legal"}, std::nullopt}, {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::vector<Printer> printers = {printer("p", true, false, std::nullopt, std::nullopt, c.papers)};
    EXPECT_EQ(recommend_printer(printers, nullptr)->options.paper, c.paper);
  }
}

}  // namespace
}  // namespace vhb::print
