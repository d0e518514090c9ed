/*
 * Runs the whole native print job against a scripted platform that records its calls, so order,
 * clean-up and failure handling can be checked without a printer. A script says which calls fail
 * and what the driver answers; run() prints one document with it and returns the result together
 * with the recorded calls. The tests compare the outcome with the calls, above all whether what
 * was opened is closed again and whether a started job is aborted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "print/native_print_job.hpp"
#include "print/tests/recording_native_platform.hpp"

namespace vhb::print {
namespace {

using test::NativeScript;
using test::RecordingNativePlatform;

struct Ran {
  boost::system::result<PrintOutcome, NativePrintFailure> result;
  std::vector<std::string> calls;
  std::optional<PrinterSettings> merged_from;
  // Matches a whole entry with its arguments, such as "open_printer Office", whereas count() takes
  // a prefix and so adds up calls whose arguments differ.
  bool called(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
  std::size_t count(const std::string& prefix) const {
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); });
  }
};

Ran run(NativeScript script, PrintOptions options = {}, DocumentKind kind = DocumentKind::pdf) {
  auto calls = std::make_shared<std::vector<std::string>>();
  RecordingNativePlatform platform(std::move(script), calls);
  const PrintDocument document{"report.pdf", 100, kind, std::nullopt};
  auto result = print_native(platform, "job.pdf", document, "Office", options);
  // The calls are copied after print_native has returned, so clean-up done on its way out is
  // included.
  return {std::move(result), *calls, platform.merged_from};
}

TEST(NativePrintJobTest, FailuresBeforeAndAfterTheJobStarted) {
  struct Case {
    std::string name;
    NativeScript script;
    PrintOptions options;
    DocumentKind kind;
    std::string message;
    bool started;
  };
  PrintOptions bad_pages, missing_pages;
  bad_pages.pages = "x";
  missing_pages.pages = "5-";
  // A name in the set may carry an argument to narrow the failure: "pdf_page_size 0" fails for the
  // first page, "device_caps 90" for a single capability.
  const auto failing = [](std::set<std::string> calls) {
    NativeScript s;
    s.failing = std::move(calls);
    return s;
  };
  NativeScript no_pages;
  no_pages.pages = 0;
  NativeScript third_side;
  third_side.start_page_failing_at = 3;
  NativeScript second_size;
  // The first page's size is asked for before the job starts and a later page's after it, so
  // failing from the second query on yields a started job, unlike the row "first page size".
  second_size.page_size_failing_from = 2;
  NativeScript short_render;
  short_render.short_render = true;
  const std::string opening = "Windows could not open the document: Windows said no";
  // The last column tells whether the spooler had accepted the job. A refused start_doc still
  // counts as not started, while failures in pages, rendering, drawing or end_doc come after the
  // start. With 0 pages the document is reported as empty even if a page range was asked for.
  const std::vector<Case> cases = {
      {"text", {}, {}, DocumentKind::text, "native printing handles PDF and images only", false},
      {"hwp", {}, {}, DocumentKind::hwp, "native printing handles PDF and images only", false},
      {"file", failing({"open_file"}), {}, DocumentKind::pdf, opening, false},
      {"pdf", failing({"load_pdf"}), {}, DocumentKind::pdf, opening, false},
      {"image", failing({"decode_image"}), {}, DocumentKind::image, opening, false},
      {"page count", failing({"pdf_page_count"}), {}, DocumentKind::pdf, "Windows said no", false},
      {"no pages", no_pages, {}, DocumentKind::pdf, "the document has no pages", false},
      {"no pages with a pages text", no_pages, missing_pages, DocumentKind::pdf, "the document has no pages", false},
      {"pages text", {}, bad_pages, DocumentKind::pdf, "invalid page range \"x\" (example: 1-3,5,8-)", false},
      {"missing pages",
       {},
       missing_pages,
       DocumentKind::pdf,
       "none of the requested pages exist \u2014 the document has 3 page(s)",
       false},
      {"printer", failing({"open_printer"}), {}, DocumentKind::pdf, "printer not found: Windows said no", false},
      {"settings size",
       failing({"settings_size"}),
       {},
       DocumentKind::pdf,
       "the printer driver did not return its settings",
       false},
      {"default settings",
       failing({"default_settings"}),
       {},
       DocumentKind::pdf,
       "the printer driver did not return its settings",
       false},
      {"device context",
       failing({"create_device_context"}),
       {},
       DocumentKind::pdf,
       "could not open the printer",
       false},
      {"printable area",
       failing({"device_caps 90"}),
       {},
       DocumentKind::pdf,
       "the printer reported no printable area",
       false},
      {"first page size", failing({"pdf_page_size 0"}), {}, DocumentKind::pdf, "Windows said no", false},
      {"spooler", failing({"start_doc"}), {}, DocumentKind::pdf, "the print spooler refused the job", false},
      {"third side", third_side, {}, DocumentKind::pdf, "the printer stopped accepting pages", true},
      {"end page", failing({"end_page"}), {}, DocumentKind::pdf, "the printer stopped accepting pages", true},
      {"a later page size", second_size, {}, DocumentKind::pdf, "Windows said no", true},
      {"render", failing({"render_pdf_page"}), {}, DocumentKind::pdf, "page 1: Windows said no", true},
      {"short pixels", short_render, {}, DocumentKind::pdf, "the page image is incomplete", true},
      {"draw", failing({"stretch_dib"}), {}, DocumentKind::pdf, "the printer driver could not draw the page", true},
      {"end doc",
       failing({"end_doc"}),
       {},
       DocumentKind::pdf,
       "the print spooler did not accept the finished job",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ran = run(c.script, c.options, c.kind);
    ASSERT_FALSE(ran.result);
    EXPECT_EQ(ran.result.error(), (NativePrintFailure{c.message, c.started}));
    // Aborted exactly when started, except for a finished job the spooler refused.
    EXPECT_EQ(ran.called("abort_doc"), c.started && c.name != "end doc");
    EXPECT_TRUE(ran.called("uninitialize_runtime"));
    // A context is deleted exactly when it was created: a failed creation leaves nothing to
    // delete. The printer and the document below follow the same rule.
    EXPECT_EQ(ran.called("delete_device_context"),
              ran.called("create_device_context Office") && c.name != "device context");
    EXPECT_EQ(ran.called("close_printer"), ran.called("open_printer Office") && c.name != "printer");
    const bool opened = ran.count("load_pdf") + ran.count("decode_image") != 0 && c.name != "pdf" && c.name != "image";
    EXPECT_EQ(ran.called("release_document"), opened);
  }
}

TEST(NativePrintJobTest, CopiesOnDuplexSheetsAndTheResult) {
  PrintOptions options;
  options.copies = 3;
  options.duplex = DuplexMode::long_edge;
  options.paper = PaperSize::a3;
  NativeScript keeps_a4;
  // The driver answers with paper 9, A4, whatever was requested, so the A3 in the options has to
  // end up among the ignored ones.
  keeps_a4.driver = [](PrinterSettings s) {
    s.paper = 9;
    return s;
  };
  const auto ran = run(keeps_a4, options);
  ASSERT_TRUE(ran.result) << ran.result.error().message;
  // The 3 pages make 3 sides a copy, and duplex puts a blank side between copies: 3 + 1 + 3 + 1 +
  // 3 = 11 sides, of which the 9 with a page are drawn.
  EXPECT_EQ(*ran.result, (PrintOutcome{"sent to the Windows print system (11 sheet side(s))",
                                       {"copies=3", "duplex=long_edge"},
                                       {"paper"},
                                       "42"}));
  EXPECT_EQ(ran.count("start_page"), 11u);
  EXPECT_EQ(ran.count("stretch_dib"), 9u);
  // The options went into the driver's settings; copies did not.
  ASSERT_TRUE(ran.merged_from);
  // Copies are made by repeating the sides. If they were also passed to the driver, they could be
  // multiplied, 3 by 3, so the copies field must stay unset.
  EXPECT_EQ(ran.merged_from->fields, kDmDuplex | kDmPaperSize);
  EXPECT_EQ(ran.merged_from->duplex, kDuplexVertical);
  EXPECT_EQ(ran.merged_from->paper, 8);
  EXPECT_TRUE(ran.called("default_settings 224"));
  EXPECT_TRUE(ran.called("open_file C:\\spool\\job.pdf"));
  EXPECT_FALSE(ran.called("abort_doc"));

  // Without duplex on the printer, duplex is ignored and no blank sides go in.
  NativeScript simplex;
  // Without the capability the blanks would just waste paper, so 3 x 3 = 9 sides remain and duplex
  // joins paper in the ignored list.
  simplex.duplex_capability = 0;
  simplex.driver = keeps_a4.driver;
  const auto one_sided = run(simplex, options);
  ASSERT_TRUE(one_sided.result);
  EXPECT_EQ(one_sided.result->message, "sent to the Windows print system (9 sheet side(s))");
  EXPECT_EQ(one_sided.result->ignored, (std::vector<std::string>{"duplex", "paper"}));
}

TEST(NativePrintJobTest, WorkedLayoutReachesTheDriver) {
  PrintOptions two_up;
  two_up.pages_per_sheet = 2;
  two_up.fit = false;  // two per sheet always fits
  NativeScript letter;
  letter.pages = 2;
  const auto ran = run(letter, two_up);
  ASSERT_TRUE(ran.result);
  // These are the numbers of the two-per-sheet letter layout: both pages share one side, turned,
  // with the second 3300 pixels below the first.
  EXPECT_TRUE(ran.called("render_pdf_page 0 2550x3299"));
  EXPECT_TRUE(ran.called("stretch_dib 296,24,4208,3252 turned 4x4"));
  EXPECT_TRUE(ran.called("stretch_dib 296,3324,4208,3252 turned 4x4"));
  EXPECT_EQ(ran.result->message, "sent to the Windows print system (1 sheet side(s))");
}

TEST(NativePrintJobTest, ImagesAndTheRuntimeThatDidNotStart) {
  NativeScript script;
  // Neither failure ends the job. A runtime that did not start must not be shut down, since start
  // and shutdown have to stay paired.
  script.failing = {"initialize_runtime", "full_path"};
  PrintOptions mono;
  mono.color = ColorMode::mono;
  mono.pages = "1";
  const auto ran = run(script, mono, DocumentKind::image);
  ASSERT_TRUE(ran.result) << ran.result.error().message;
  EXPECT_FALSE(ran.called("uninitialize_runtime"));
  EXPECT_TRUE(ran.called("open_file job.pdf"));  // the path unchanged
  // An image goes through its own decoder and counts as a single page, so none of the PDF calls
  // may appear.
  EXPECT_EQ(ran.count("load_pdf") + ran.count("pdf_page_size") + ran.count("render_pdf_page"), 0u);
  EXPECT_EQ(ran.result->applied, (std::vector<std::string>{"mono", "pages=1"}));
  EXPECT_EQ(ran.result->message, "sent to the Windows print system (1 sheet side(s))");
  PrintOptions second;
  second.pages = "2";
  // With just one page in an image, asking for page 2 leaves nothing to print.
  const auto missing = run({}, second, DocumentKind::image);
  ASSERT_FALSE(missing.result);
  EXPECT_EQ(missing.result.error().message, "none of the requested pages exist \u2014 the document has 1 page(s)");
  // The size is rounded up to a multiple of 8, so 230 becomes 232, and is at least 224, even when
  // a driver reports 1.
  EXPECT_EQ(printer_settings_buffer_size(230), 232u);
  EXPECT_EQ(printer_settings_buffer_size(1), 224u);
}

}  // namespace
}  // namespace vhb::print
