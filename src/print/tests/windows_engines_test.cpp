/*
 * Tests the Windows printing path from printer listing to spool file cleanup, with fake programs
 * and a recorded native platform in place of the real ones. Pure functions such as the list
 * parser, the SumatraPDF settings and the engine order are checked with tables. The engines
 * themselves run as coroutines on an io_context with a worker pool, and the recorded argument
 * lists show what would have been started. The last groups combine the engines and check when a
 * failure moves on to the next one and when it ends the job.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>
#include <map>
#include <string>
#include <vector>

#include "log/capture.hpp"
#include "print/shell_engine.hpp"
#include "print/sumatra_engine.hpp"
#include "print/tests/fake_print_programs.hpp"
#include "print/tests/recording_native_platform.hpp"
#include "print/windows_print_backend.hpp"
#include "print/windows_printer_list.hpp"
#include "rt/clock.hpp"
#include "testing/drive.hpp"

namespace vhb::print {
namespace {

using Argv = std::vector<std::string>;
using Starts = std::vector<Argv>;

// The returned lookup owns its copy of the map, so it may outlive the argument. A missing variable
// gives nullopt, which differs from a variable set to an empty string.
EnvironmentLookup environment_of(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto it = variables.find(std::string(name));
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

class WindowsEnginesTest : public ::testing::Test {
 protected:
  // The body runs before any member is destroyed, so the worker threads have finished before
  // programs, which is destroyed first, goes away.
  ~WindowsEnginesTest() override { workers.join(); }
  template <class T>
  T drive(rt::Task<T> task) {
    // Runs the coroutine on the fixture's io_context and returns its result, so a test body can
    // stay synchronous.
    return testing::block_on_real(ioc, std::move(task));
  }
  boost::asio::io_context ioc;
  rt::WorkerPool workers{2};
  test::FakePrintPrograms programs;
};

TEST(WindowsPrinterListTest, ParsedListings) {
  // A single printer arrives as a bare object instead of an array, because ConvertTo-Json does not
  // wrap one item. The blank lines around it must be tolerated, and the empty Location becomes an
  // absent value.
  const auto office =
      R"({"Name":"Office","Default":true,"WorkOffline":false,"PrinterStatus":3,"Location":"","Comment":"2nd floor",)"
      R"("CapabilityDescriptions":["Copies","Color","Duplex"],"PrinterPaperNames":["A4","Letter"]})";
  const auto one = parse_printer_list(std::string("\r\n") + office + "\r\n");
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front(), (Printer{"Office", "2nd floor", std::nullopt, true, true, true, true, {"A4", "Letter"}}));

  struct Case {
    std::string element;
    bool online;
    std::optional<bool> color, duplex;
  };
  // Status 7 or WorkOffline makes a printer offline; a null or negative status does not. A
  // capability list with entries settles both flags, so ["COLOR"] means colour yes and duplex no,
  // while an empty or null list leaves both unknown. Names match in any case, and entries that are
  // not text are passed over.
  const std::vector<Case> cases = {
      {R"({"Name":"a","PrinterStatus":7,"WorkOffline":false})", false, std::nullopt, std::nullopt},
      {R"({"Name":"a","PrinterStatus":3,"WorkOffline":true})", false, std::nullopt, std::nullopt},
      {R"({"Name":"a","PrinterStatus":null,"WorkOffline":false})", true, std::nullopt, std::nullopt},
      {R"({"Name":"a","PrinterStatus":-7})", true, std::nullopt, std::nullopt},
      {R"({"Name":"a","CapabilityDescriptions":["COLOR"]})", true, true, false},
      {R"({"Name":"a","CapabilityDescriptions":[]})", true, std::nullopt, std::nullopt},
      {R"({"Name":"a","CapabilityDescriptions":null})", true, std::nullopt, std::nullopt},
      {R"({"Name":"a","CapabilityDescriptions":[1,"duplex"]})", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    const auto p = printer_from_json(nlohmann::json::parse(c.element));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->online, c.online);
    EXPECT_EQ(p->color, c.color);
    EXPECT_EQ(p->duplex, c.duplex);
  }
  // Values of the wrong type count as absent instead of failing the record: the text "yes" is not
  // a true default, the number 5 is no location, and the 3 among the papers is dropped. An empty
  // name is still a name.
  const auto odd = printer_from_json(nlohmann::json::parse(
      R"({"Name":"","Comment":"","Location":5,"Default":"yes","PrinterPaperNames":["A4",3,"A5"]})"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, (Printer{"", std::nullopt, std::nullopt, false, true, std::nullopt, std::nullopt, {"A4", "A5"}}));

  // Elements without a text name are dropped and the rest of the list is kept, so one odd entry
  // does not hide the other printers.
  const auto mixed = parse_printer_list(R"([{"Comment":"no name"},{"Name":"Lab"},{"Name":7}])");
  ASSERT_TRUE(mixed);
  ASSERT_EQ(mixed->size(), 1u);
  EXPECT_EQ(mixed->front().name, "Lab");
  // Blank output, or valid JSON that is neither an object nor an array, means no printers and is
  // not an error.
  for (const auto* empty : {"", "  \n", "null", "5", "\"Office\"", "true"}) {
    SCOPED_TRACE(empty);
    const auto none = parse_printer_list(empty);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
  }
  const auto broken = parse_printer_list("[{");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("unexpected printer list: ")) << broken.error();
  // The prefix alone is not enough; the parser's own message must follow it.
  EXPECT_GT(broken.error().size(), std::string_view("unexpected printer list: ").size());
}

// Covers three outcomes: a listing, a program that fails, whose error text is passed on without
// its line end, and a program that cannot be found.
TEST_F(WindowsEnginesTest, ListingRunsPowerShell) {
  programs.add("powershell.exe", R"([{"Name":"A"},{"Name":"B","Default":true}])");
  const auto listed = drive(list_windows_printers(programs.runner(workers)));
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_TRUE((*listed)[1].is_default);
  EXPECT_EQ(programs.starts(),
            (Starts{{"powershell.exe", "-NoProfile", "-NonInteractive", "-Command",
                     "Get-CimInstance Win32_Printer | Select-Object Name,Default,WorkOffline,PrinterStatus,Location,"
                     "Comment,CapabilityDescriptions,PrinterPaperNames | ConvertTo-Json -Depth 3 -Compress"}}));
  programs.fail("powershell.exe", "Get-CimInstance : Access denied\n");
  const auto denied = drive(list_windows_printers(programs.runner(workers)));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "Get-CimInstance : Access denied");
  // The temporary has no programs registered. It lives until the end of the full expression, so it
  // is still there while drive() runs the task.
  const auto missing = drive(list_windows_printers(test::FakePrintPrograms().runner(workers)));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "print system not found: No such file or directory");
}

// The expected value has three parts: the settings string for the command line, the options
// reported as applied and those reported as ignored.
TEST(SumatraTest, PrintSettings) {
  struct Case {
    std::string name;
    PrintOptions options;
    SumatraPrintSettings expected;
  };
  PrintOptions example;
  example.copies = 2, example.duplex = DuplexMode::long_edge, example.color = ColorMode::mono;
  example.paper = PaperSize::a4, example.orientation = Orientation::landscape, example.pages = "1-3,8-";
  example.pages_per_sheet = 4;
  // One copy and one page per sheet are set explicitly here, yet they must be left out of the
  // string and both lists, just like untouched defaults.
  PrintOptions single, open, plain;
  single.pages = "5", single.copies = 1, single.pages_per_sheet = 1;
  open.pages = "2-", open.fit = false, open.duplex = DuplexMode::short_edge, open.color = ColorMode::color;
  open.orientation = Orientation::portrait, open.paper = PaperSize::legal;
  // The string keeps a fixed order: pages, copies, duplex, colour, paper, orientation, scaling. An
  // open range gets 9999 as its end, so "8-" becomes "8-9999", while the applied list shows it as
  // the user wrote it. Scaling and simplex are in the string but are not reported as applied.
  const std::vector<Case> cases = {
      {"the example",
       example,
       {"1-3,8-9999,2x,duplexlong,monochrome,paper=A4,landscape,fit",
        {"pages=1-3,8-", "copies=2", "duplex=long_edge", "mono", "paper=A4", "orientation=landscape"},
        {"pages_per_sheet=4"}}},
      {"defaults", plain, {"simplex,fit", {}, {}}},
      {"one page", single, {"5,simplex,fit", {"pages=5"}, {}}},
      {"open range, no scaling",
       open,
       {"2-9999,duplexshort,color,paper=Legal,portrait,noscale",
        {"pages=2-", "duplex=short_edge", "color", "paper=Legal", "orientation=portrait"},
        {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sumatra_print_settings(c.options), c.expected);
  }
}

// The search goes through PATH, then LOCALAPPDATA, then the program folders. Each check takes away
// the earlier match, so the next place has to supply the result.
TEST(SumatraTest, LookupOrder) {
  testing::TempDir root;
  const auto exe = [&](const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    testing::write_file(folder / "SumatraPDF.exe", "");
    return folder / "SumatraPDF.exe";
  };
  // A directory that bears the program's name must not be taken for the program.
  std::filesystem::create_directories(root / "dir-only" / "SumatraPDF.exe");
  const auto on_path = exe(root / "tools;x");
  const auto program_files = exe(root / "pf" / "SumatraPDF");
  const auto user = exe(root / "user" / "SumatraPDF");
  // The folder name contains a semicolon, so its PATH entry has to be quoted or it would be split
  // in two.
  const auto path = "\"" + (root / "tools;x").string() + "\"";
  const auto dir_only = (root / "dir-only").string();
  // The directory and the empty entry between the two semicolons are passed over, and the quoted
  // folder wins over the program folder.
  EXPECT_EQ(
      find_sumatra_pdf(environment_of({{"PATH", dir_only + ";;" + path}, {"ProgramFiles", (root / "pf").string()}})),
      on_path);
  EXPECT_EQ(
      find_sumatra_pdf(environment_of(
          {{"PATH", dir_only}, {"ProgramFiles", (root / "pf").string()}, {"LOCALAPPDATA", (root / "user").string()}})),
      user);
  EXPECT_EQ(find_sumatra_pdf(environment_of({{"PATH", dir_only}, {"ProgramFiles", (root / "pf").string()}})),
            program_files);
  EXPECT_EQ(find_sumatra_pdf(environment_of({{"ProgramFiles(x86)", (root / "pf").string()}})), program_files);
  EXPECT_EQ(find_sumatra_pdf(environment_of({})), std::nullopt);
  // Quotes protect a semicolon and are then removed, even in the middle of an entry, so d"e"
  // becomes de. Empty entries are dropped.
  EXPECT_EQ(split_search_path("a;\"b;c\";;d\"e\""), (Argv{"a", "b;c", "de"}));
}

// The printer name and the path each stay one argument, with their spaces and apostrophe
// unchanged, because no shell parses this list. On success the program's output is not reported;
// on failure its error text is trimmed and becomes the error.
TEST_F(WindowsEnginesTest, SumatraCommandLine) {
  const auto sumatra = programs.add("SumatraPDF.exe", "ignored output", programs.folder() / "Sumatra PDF");
  PrintOptions options;
  options.copies = 3;
  const auto printed =
      drive(print_with_sumatra(programs.runner(workers), sumatra, "C:\\spool\\a b.pdf", "Lab's laser", options));
  ASSERT_TRUE(printed) << printed.error();
  EXPECT_EQ(*printed, (PrintOutcome{"sent via SumatraPDF", {"copies=3"}, {}, std::nullopt}));
  EXPECT_EQ(programs.starts(), (Starts{{"SumatraPDF.exe", "-print-to", "Lab's laser", "-print-settings",
                                        "3x,simplex,fit", "-silent", "-exit-when-done", "C:\\spool\\a b.pdf"}}));
  programs.fail("SumatraPDF.exe", "  no such printer \n", programs.folder() / "Sumatra PDF");
  const auto failed = drive(print_with_sumatra(programs.runner(workers), sumatra, "a.pdf", "Lab", options));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no such printer");
}

// PowerShell also accepts the curly single quotes U+2018 to U+201B as string delimiters, so each
// of them is doubled just like the plain apostrophe. Double quotes have no meaning inside a
// single-quoted string and stay as they are.
TEST(ShellEngineTest, QuotingAndIgnoredOptions) {
  EXPECT_EQ(quote_for_powershell("Lab's laser"), "Lab''s laser");
  EXPECT_EQ(quote_for_powershell("a\u2018b\u2019c\u201Ad\u201Be\u201Cf"),
            "a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be\u201Cf");
  EXPECT_EQ(quote_for_powershell("plain \"x\""), "plain \"x\"");
  PrintOptions many;
  many.copies = 3, many.duplex = DuplexMode::short_edge, many.color = ColorMode::mono, many.pages = "1";
  many.paper = PaperSize::a5, many.orientation = Orientation::portrait, many.pages_per_sheet = 2, many.fit = false;
  // Copies are missing from the list because the shell engine does honour them, by printing
  // repeatedly. Turning fit off is not reported either, as the next check shows for that option
  // alone.
  EXPECT_EQ(shell_ignored_options(many),
            (Argv{"duplex", "color_mode", "pages", "paper", "orientation", "pages_per_sheet"}));
  PrintOptions quiet;
  quiet.fit = false;
  EXPECT_TRUE(shell_ignored_options(quiet).empty());
}

// Neither the print verb nor /pt takes a copy count, so the command is started once per copy. Two
// text copies, one image, three PDF copies and one HWP document give the seven starts expected at
// the end.
TEST_F(WindowsEnginesTest, ShellCommandsPerKind) {
  for (const auto* name : {"mspaint.exe", "notepad.exe", "powershell.exe"}) programs.add(name);
  PrintOptions two;
  two.copies = 2;
  const auto run = [&](DocumentKind kind, const PrintOptions& options) {
    return drive(shell_print(programs.runner(workers), "C:\\it's here\\doc", PrintDocument{"doc", 1, kind, {}},
                             "Lab's laser 2", options));
  };
  const auto text = run(DocumentKind::text, two);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, (PrintOutcome{"sent to the Windows print system", {"copies=2"}, {}, std::nullopt}));
  ASSERT_TRUE(run(DocumentKind::image, {}));
  PrintOptions three;
  three.copies = 3, three.duplex = DuplexMode::short_edge, three.color = ColorMode::mono;
  const auto pdf = run(DocumentKind::pdf, three);
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->applied, (Argv{"copies=3"}));
  EXPECT_EQ(pdf->ignored, (Argv{"duplex", "color_mode"}));
  ASSERT_TRUE(run(DocumentKind::hwp, {}));
  const Argv notepad = {"notepad.exe", "/pt", "C:\\it's here\\doc", "Lab's laser 2"};
  // Two layers of quoting: apostrophes are doubled for the single-quoted PowerShell string, and
  // the printer name gets double quotes inside it so that its spaces do not split the argument.
  const Argv powershell = {"powershell.exe", "-NoProfile", "-NonInteractive", "-Command",
                           "Start-Process -FilePath 'C:\\it''s here\\doc' -Verb PrintTo -ArgumentList "
                           "'\"Lab''s laser 2\"' -WindowStyle Hidden"};
  EXPECT_EQ(programs.starts(), (Starts{notepad,
                                       notepad,
                                       {"mspaint.exe", "/pt", "C:\\it's here\\doc", "Lab's laser 2"},
                                       powershell,
                                       powershell,
                                       powershell,
                                       powershell}));
}

// The hint depends on the document kind: PDF and HWP failures get one appended, while the text and
// image failures here are reported bare.
TEST_F(WindowsEnginesTest, ShellFailuresWithTheirHints) {
  programs.add("powershell.exe");
  programs.add("notepad.exe");
  programs.fail("powershell.exe", "Start-Process : No application is associated with this file");
  const auto run = [&](DocumentKind kind, std::uint16_t copies) {
    PrintOptions options;
    options.copies = copies;
    return drive(shell_print(programs.runner(workers), "d", PrintDocument{"d", 1, kind, {}}, "P", options));
  };
  const auto pdf = run(DocumentKind::pdf, 3);
  ASSERT_FALSE(pdf);
  EXPECT_EQ(pdf.error(),
            "Start-Process : No application is associated with this file \u2014 install a PDF app that "
            "supports printing (SumatraPDF is recommended for full options)");
  EXPECT_EQ(programs.starts().size(), 1u);  // the other copies are not tried
  const auto hwp = run(DocumentKind::hwp, 1);
  ASSERT_FALSE(hwp);
  EXPECT_EQ(hwp.error(), "Start-Process : No application is associated with this file" + std::string(kHwpPrintHint));
  // With no error text from the program, the message falls back to its exit status so that it is
  // never empty.
  programs.fail("notepad.exe", "");
  const auto text = run(DocumentKind::text, 1);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "exit status exit code: 1");
  const auto image = run(DocumentKind::image, 1);  // no mspaint.exe
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "print system not found: No such file or directory");
}

// Without a usable preference the order is native, SumatraPDF, shell. A preference moves its
// engine to the front and leaves the others in that order, and SumatraPDF appears only when it was
// found, even if preferred. Case and surrounding white space, including the wide space U+3000, are
// ignored.
TEST(EngineOrderTest, Table) {
  using E = PrintEngine;
  using Order = std::vector<PrintEngine>;
  struct Case {
    std::optional<std::string_view> preference;
    bool sumatra;
    Order order;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true, {E::native, E::sumatra, E::shell}},
      {"native", true, {E::native, E::sumatra, E::shell}},
      {"", false, {E::native, E::shell}},
      {"sumatra", true, {E::sumatra, E::native, E::shell}},
      {" SUMATRA \u3000", true, {E::sumatra, E::native, E::shell}},
      {"sumatra", false, {E::native, E::shell}},
      {"shell", true, {E::shell, E::native, E::sumatra}},
      {"Shell\n", false, {E::shell, E::native}},
  };
  for (const auto& c : cases) {
    // Gives the unset case a visible label, so it can be told from the empty string in a failure
    // message.
    SCOPED_TRACE(std::string(c.preference.value_or("(unset)")));
    EXPECT_EQ(engine_order(c.preference, c.sumatra), c.order);
  }
}

// Adds the choice between engines to the fixture: engines() sets up which ones exist and which is
// preferred, and print() sends one job through them. The native call log belongs to the fixture,
// so it collects the calls of all jobs in a test.
class EngineChoiceTest : public WindowsEnginesTest {
 protected:
  // SumatraPDF installed in a PATH folder when `with_sumatra`.
  WindowsEngines engines(bool with_sumatra, std::optional<std::string> preference,
                         std::optional<test::NativeScript> native) {
    std::map<std::string, std::string> variables;
    if (with_sumatra) {
      programs.add("SumatraPDF.exe", "", programs.folder() / "sumatra");
      // Only PATH is set here, so the result does not depend on what is installed on the machine
      // running the test.
      variables["PATH"] = (programs.folder() / "sumatra").string();
    }
    if (preference) variables[std::string(kPrintEngineVariable)] = *preference;
    WindowsEngines e{workers, programs.runner(workers), environment_of(variables), {}};
    // Without a script the factory stays empty, which is how a build lacking the native platform
    // looks to the engines.
    if (native)
      e.native = [script = *native, calls = native_calls] {
        // Each platform starts from a fresh copy of the script, with its counters at zero, but
        // writes to the same log.
        return std::make_unique<test::RecordingNativePlatform>(script, calls);
      };
    return e;
  }
  // The job has default options and goes to printer "P"; only the document kind varies, since it
  // decides which engines are considered.
  BackendResult<PrintOutcome> print(WindowsEngines e, DocumentKind kind = DocumentKind::pdf) {
    return drive(print_with_engines(std::move(e), PrintJob{"/spool/job.pdf", {"job.pdf", 5, kind, {}}, "P", {}}));
  }
  std::shared_ptr<std::vector<std::string>> native_calls = std::make_shared<std::vector<std::string>>();
};

// Takes either a bare call name or its full logged text, as NativeScript::failing does.
test::NativeScript failing_native(std::string call) {
  test::NativeScript s;
  s.failing = {std::move(call)};
  return s;
}

TEST_F(EngineChoiceTest, FailuresJoinedInOrder) {
  programs.add("powershell.exe");
  programs.fail("powershell.exe", "no app");
  programs.fail("SumatraPDF.exe", "bad printer", programs.folder() / "sumatra");
  const std::string pdf_hint(kPdfPrintHint);
  // Has to exist before the job runs, as it can only catch messages logged from now on.
  log::CaptureSink captured(log::Level::info);
  auto failed = print(engines(true, std::nullopt, failing_native("start_doc")));
  ASSERT_FALSE(failed);
  // Each engine that was tried adds its failure in the order of trying, joined by "; ". The native
  // and SumatraPDF parts carry a label, the shell part has none, and the PDF hint comes from the
  // shell engine and so ends the text.
  EXPECT_EQ(failed.error(), "Windows: the print spooler refused the job; SumatraPDF: bad printer; no app" + pdf_hint);
  EXPECT_TRUE(captured.find("vhb_print::backend",
                            "native printing unavailable, trying next: the print spooler refused the job"));
  failed = print(engines(false, std::nullopt, failing_native("open_printer")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Windows: printer not found: Windows said no; no app" + pdf_hint);
  // A build without the native platform goes straight on to the next engine.
  failed = print(engines(false, std::nullopt, std::nullopt));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Windows: native printing is not part of this build; no app" + pdf_hint);
}

// Once the document has started, pages may already be on paper, and another engine could print
// them twice. A failure at end_page therefore ends the job with its own text, whereas one at
// start_doc in the test above moves on.
TEST_F(EngineChoiceTest, StartedFailureEndsAtOnce) {
  programs.add("powershell.exe");
  const auto failed = print(engines(true, std::nullopt, failing_native("end_page")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the printer stopped accepting pages");
  EXPECT_TRUE(programs.starts().empty());
  const auto printed = print(engines(true, std::nullopt, test::NativeScript{}));
  ASSERT_TRUE(printed);
  // The job number is the one that the script's start_doc returned, 42, given as text.
  EXPECT_EQ(printed->job, "42");
  EXPECT_TRUE(programs.starts().empty());
}

TEST_F(EngineChoiceTest, PreferencesAndKinds) {
  programs.add("powershell.exe");
  programs.add("notepad.exe");
  // " SUMATRA ": SumatraPDF first, the native engine never opened.
  auto printed = print(engines(true, " SUMATRA ", test::NativeScript{}));
  ASSERT_TRUE(printed);
  EXPECT_EQ(printed->message, "sent via SumatraPDF");
  EXPECT_TRUE(native_calls->empty());
  // "shell": a failing shell ends it with its own text alone.
  programs.fail("powershell.exe", "denied");
  // The engine order lists native and SumatraPDF after a preferred shell, but the untouched native
  // log and the lone message show that a shell failure is final.
  auto failed = print(engines(true, "shell", test::NativeScript{}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "denied" + std::string(kPdfPrintHint));
  EXPECT_TRUE(native_calls->empty());
  // Text goes to the shell engine whatever the preference.
  printed = print(engines(true, "sumatra", test::NativeScript{}), DocumentKind::text);
  ASSERT_TRUE(printed);
  EXPECT_EQ(printed->message, "sent to the Windows print system");
  // Looks at the last start only, since the list still holds the starts of the earlier jobs in
  // this test.
  EXPECT_EQ(programs.starts().back(), (Argv{"notepad.exe", "/pt", "/spool/job.pdf", "P"}));
  EXPECT_TRUE(native_calls->empty());
}

TEST_F(WindowsEnginesTest, SpoolFileRemovedAfterThreeMinutes) {
  rt::TestClock clock;
  // Installed before the backend is created, so the backend runs on the test clock and is
  // destroyed before the real one returns.
  rt::ScopedClock use(clock);
  WindowsPrintBackend backend(ioc.get_executor(), {workers, programs.runner(workers), environment_of({}), {}});
  testing::TempDir folder;
  const auto file = folder / "job.pdf";
  testing::write_file(file, "%PDF-");
  backend.release_document(file);
  // Lets the release task run far enough to start its wait before the clock moves; otherwise the
  // delay could be counted from the later time.
  testing::run_ready(ioc);
  // One second short of the limit the file must still exist, as a program that was started may not
  // have read it yet.
  clock.advance(kSpoolFileKeep - std::chrono::seconds(1));
  testing::run_ready(ioc);
  EXPECT_TRUE(std::filesystem::exists(file));
  clock.advance(std::chrono::seconds(1));
  // The removal need not be complete after one pass of the loop, so the test waits for the file to
  // vanish.
  EXPECT_TRUE(testing::run_until(ioc, clock, [&] { return !std::filesystem::exists(file); }));
  // Holds although there is neither a native platform nor SumatraPDF here, since the shell engine
  // needs no setup.
  EXPECT_TRUE(backend.available());
}

}  // namespace
}  // namespace vhb::print
