// The CUPS back end: the job settings as a table, then a private cupsd of
// the test's own (files, logs and queues in a temporary folder, listening on
// loopback only, browsing off) with a raw queue and a PDF queue whose output
// goes to files.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "print/cups_print_backend.hpp"
#include "print/tests/minimal_pdf.hpp"
#include "testing/child_process.hpp"
#include "testing/drive.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::print {
namespace {

// An online, non-default printer whose colour, duplex and papers the caller chooses. The values
// are matched to Printer's fields by position, so the order here must follow the order of the
// struct.
Printer capable(bool color, bool duplex, std::vector<std::string> papers) {
  return Printer{"p", std::nullopt, std::nullopt, false, true, color, duplex, std::move(papers)};
}

// Shows how a printer's abilities decide what becomes of the options. cups_job_settings gives two
// views of the same choice, the attributes for CUPS and the readable applied and ignored lists,
// and the comparisons fix their order as well as their content.
TEST(CupsJobSettingsTest, AttributesAppliedAndIgnored) {
  PrintOptions all;
  all.copies = 2;
  all.duplex = DuplexMode::short_edge;
  all.color = ColorMode::color;
  all.pages = " 1-3,5,8- ";
  all.paper = PaperSize::letter;
  all.orientation = Orientation::landscape;
  all.pages_per_sheet = 4;
  all.fit = false;
  // The spaces around the pages text are dropped. The two views write the ranges differently: 5
  // stays "5" in applied but is "5-5" in page-ranges, where the open "8-" runs to 2147483647, the
  // largest signed 32-bit value. Turning fit off adds print-scaling without an applied entry.
  const auto full = cups_job_settings(all, capable(true, true, {"A4", "Letter"}));
  EXPECT_EQ(full.applied, (std::vector<std::string>{"copies=2", "duplex=short_edge", "color", "pages=1-3,5,8-",
                                                    "paper=Letter", "orientation=landscape", "pages_per_sheet=4"}));
  EXPECT_TRUE(full.ignored.empty());
  EXPECT_EQ(full.attributes, (std::vector<std::pair<std::string, std::string>>{{"copies", "2"},
                                                                               {"sides", "two-sided-short-edge"},
                                                                               {"print-color-mode", "color"},
                                                                               {"page-ranges", "1-3,5-5,8-2147483647"},
                                                                               {"media", "na_letter_8.5x11in"},
                                                                               {"orientation-requested", "4"},
                                                                               {"number-up", "4"},
                                                                               {"print-scaling", "none"}}));

  // Without colour, duplex and Letter, those three options move to ignored. Copies, pages,
  // orientation and pages per sheet stay applied on the same printer.
  const auto plain = cups_job_settings(all, capable(false, false, {"A4"}));
  EXPECT_EQ(plain.applied,
            (std::vector<std::string>{"copies=2", "pages=1-3,5,8-", "orientation=landscape", "pages_per_sheet=4"}));
  EXPECT_EQ(plain.ignored, (std::vector<std::string>{"duplex", "color_mode", "paper"}));

  // Mono is applied even on a printer without colour, where a request for colour was ignored
  // above.
  PrintOptions mono;
  mono.color = ColorMode::mono;
  const auto defaults = cups_job_settings(mono, capable(false, false, {}));
  EXPECT_EQ(defaults.applied, std::vector<std::string>{"mono"});
  EXPECT_TRUE(defaults.ignored.empty());
  EXPECT_TRUE(cups_job_settings(PrintOptions{}, capable(true, true, {})).applied.empty());
}

// A port nobody listens on now.
int free_port() {
  // The zeroed addr asks for port 0, which lets the kernel choose; getsockname then tells which
  // port it was, in network byte order. Closing the socket frees the number for cupsd to bind.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A completed connect is enough and no request is sent, so this shows that something listens, not
// that the queues exist.
bool port_answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Its presence is a condition for running the suite, and the pdf queue is created from it.
constexpr const char* kPdfPpd = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";

// One cupsd and its two queues serve the whole suite through the static members, while the
// io_context, workers, back end and spool folder are new for each test. Queue state and output
// files carry over between tests, so a test that disables a queue or waits for pdf.out has to
// restore or clear it itself.
class PrivateCups : public ::testing::Test {
 protected:
  // Leaving before dir_ is set marks the suite as not runnable, which SetUp turns into a skip.
  // Once dir_ is set, a failed step leaves ready_ false and SetUp fails each test instead.
  static void SetUpTestSuite() {
    if (::access("/usr/sbin/cupsd", X_OK) != 0 || ::access(kPdfPpd, R_OK) != 0) return;
    dir_ = std::make_unique<testing::TempDir>();
    const auto root = dir_->path();
    // Filters run as lp: every folder on the way must be open to it.
    ::chmod(root.c_str(), 0755);
    for (const char* sub : {"etc", "etc/ppd", "log", "out", "spool", "cache", "state", "tmp"}) {
      std::filesystem::create_directories(root / sub);
      ::chmod((root / sub).c_str(), 0755);
    }
    ::chmod((root / "tmp").c_str(), 01777);  // the filters' temporary files
    port_ = free_port();
    // PreserveJobFiles keeps a job's document after the job is done, which the raw queue test
    // relies on. The open policy lets lpadmin, cupsdisable and cupsenable work without a login.
    testing::write_file(root / "etc/cupsd.conf",
                        "LogLevel warn\nListen 127.0.0.1:" + std::to_string(port_) +
                            "\nBrowsing No\nBrowseLocalProtocols none\nDefaultAuthType None\nWebInterface No\n"
                            "PreserveJobFiles Yes\n"
                            "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                            "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
    const auto r = root.string();
    // The folders and logs cupsd writes to lie in the temporary folder; DataDir and ServerBin are
    // the installed ones. FileDevice must be on, since cupsd otherwise refuses the file: devices
    // of both queues.
    testing::write_file(root / "etc/cups-files.conf",
                        "ServerRoot " + r + "/etc\nRequestRoot " + r + "/spool\nTempDir " + r + "/tmp\nCacheDir " + r +
                            "/cache\nStateDir " + r + "/state\nAccessLog " + r + "/log/access_log\nErrorLog " + r +
                            "/log/error_log\nPageLog " + r + "/log/page_log\nPrintcap " + r +
                            "/printcap\nFileDevice Yes\nUser lp\nGroup lp\nSystemGroup root\n"
                            "DataDir /usr/share/cups\nServerBin /usr/lib/cups\n");
    ::setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(port_)).c_str(), 1);
    // CUPS_SERVER is set by now, so the lpadmin calls below, which name no server, reach the
    // private one and not the machine's own.
    start_cupsd();
    if (!ready_) return;
    const auto raw = testing::run_process({"lpadmin", "-p", "raw", "-E", "-v", "file://" + r + "/out/raw.out", "-m",
                                           "raw", "-D", "Raw queue", "-L", "Lab"});
    const auto pdf = testing::run_process(
        {"lpadmin", "-p", "pdf", "-E", "-v", "file://" + r + "/out/pdf.out", "-P", kPdfPpd, "-D", "PDF queue"});
    const auto fallback = testing::run_process({"lpadmin", "-d", "pdf"});
    setup_error_ = raw.err + pdf.err + fallback.err;
    ready_ = pdf.exit_code == 0 && fallback.exit_code == 0 && raw.exit_code == 0;
  }

  // Polls for about 5 seconds (200 times 25 ms), then probes once more to set ready_. With -f
  // cupsd stays in the foreground, so the ChildProcess is the server itself and not a parent that
  // exits at once. The last test calls this again to bring the server back.
  static void start_cupsd() {
    const auto r = dir_->path().string();
    cupsd_ = std::make_unique<testing::ChildProcess>(std::vector<std::string>{
        "/usr/sbin/cupsd", "-f", "-c", r + "/etc/cupsd.conf", "-s", r + "/etc/cups-files.conf"});
    for (int i = 0; i < 200 && !port_answers(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ready_ = port_answers(port_);
    if (!ready_) setup_error_ = "cupsd did not start: " + testing::read_file(dir_->path() / "log/error_log");
  }

  static void TearDownTestSuite() {
    // The server goes before the folder it writes to.
    cupsd_.reset();
    dir_.reset();
    ::unsetenv("CUPS_SERVER");
  }

  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "cupsd or the generic PDF PPD is not installed";
    ASSERT_TRUE(ready_) << setup_error_;
  }

  void TearDown() override { workers.join(); }

  std::filesystem::path out(const char* name) const { return dir_->path() / "out" / name; }

  // The spool file of a job, as the print service would have written it.
  PrintJob job_for(const std::string& printer, const std::string& bytes, DocumentKind kind, PrintOptions options = {}) {
    // The counter is raised once per job, so each job of a test has its own file and the title
    // below carries the same number. job_path keeps the latest path for a later comparison.
    const auto path = spool.path() / ("doc" + std::to_string(++spooled));
    testing::write_file(path, bytes);
    options.printer = printer;
    job_path = path;
    return PrintJob{path, PrintDocument{"report " + std::to_string(spooled), bytes.size(), kind, std::nullopt}, printer,
                    options};
  }

  BackendResult<PrintOutcome> print(PrintJob job) { return testing::block_on_real(ioc, backend.print(std::move(job))); }
  BackendResult<std::vector<Printer>> list() { return testing::block_on_real(ioc, backend.list_printers()); }

  // Waits until the job is listed as completed and its output file holds something.
  bool wait_for(const std::string& id, const std::filesystem::path& output) {
    for (int i = 0; i < 600; ++i) {
      const auto completed = testing::run_process({"lpstat", "-W", "completed", "-o"});
      std::error_code ec;
      // The dash and the space enclose the id, so job 1 does not match "pdf-11 ". On an error
      // file_size returns the largest possible value, which is above 0, so ec has to be tested
      // after it; a file that does not exist yet then counts as not ready.
      if (completed.out.find("-" + id + " ") != std::string::npos && std::filesystem::file_size(output, ec) > 0 && !ec)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // After a timeout the failure shows every job and up to 40 lines of the error log about this
    // one.
    ADD_FAILURE() << testing::run_process({"lpstat", "-W", "all", "-o"}).out
                  << testing::run_process(
                         {"grep", "-m", "40", "Job " + id + "\\]", (dir_->path() / "log/error_log").string()})
                         .out;
    return false;
  }

  inline static std::unique_ptr<testing::TempDir> dir_;
  inline static std::unique_ptr<testing::ChildProcess> cupsd_;
  inline static int port_ = 0;
  inline static bool ready_ = false;
  inline static std::string setup_error_;

  boost::asio::io_context ioc;
  rt::WorkerPool workers{2};
  CupsPrintBackend backend{ioc.get_executor(), workers};
  testing::TempDir spool;
  int spooled = 0;
  std::filesystem::path job_path;
};

TEST_F(PrivateCups, ListsTheQueuesAsLpstatDoes) {
  const auto printers = list();
  ASSERT_TRUE(printers) << printers.error();
  const auto lpstat = testing::run_process({"lpstat", "-e"});
  std::vector<std::string> names;
  for (const auto& p : *printers) names.push_back(p.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"pdf", "raw"}));
  EXPECT_EQ(lpstat.out, "pdf\nraw\n");
  // pdf is the default because the setup ran lpadmin -d pdf. Papers are checked for that queue
  // alone, as the raw queue has no PPD to list them.
  for (const auto& p : *printers) {
    EXPECT_TRUE(p.online) << p.name;
    EXPECT_EQ(p.is_default, p.name == "pdf");
    if (p.name == "raw") {
      EXPECT_EQ(p.description, "Raw queue");
      EXPECT_EQ(p.location, "Lab");
    } else {
      EXPECT_EQ(p.description, "PDF queue");
      EXPECT_NE(std::find(p.papers.begin(), p.papers.end(), "A4"), p.papers.end());
    }
  }
}

// A raw queue writing to a file device writes nothing (the scheduler has no
// filter to run), so the document CUPS keeps for the job is compared.
TEST_F(PrivateCups, ARawJobReachesCupsUnchanged) {
  const auto pdf = test::minimal_pdf(3);
  const auto printed = print(job_for("raw", pdf, DocumentKind::pdf));
  ASSERT_TRUE(printed) << printed.error();
  EXPECT_EQ(printed->message, kCupsJobMessage);
  ASSERT_TRUE(printed->job);
  char kept[32];
  // CUPS names a job's first document by the job number padded to five digits: job 7 is kept as
  // d00007-001.
  std::snprintf(kept, sizeof kept, "d%05d-001", std::stoi(*printed->job));
  const auto document = dir_->path() / "spool" / kept;
  for (int i = 0; i < 200 && !std::filesystem::exists(document); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(testing::read_file(document), pdf);
  const auto b3sum = testing::run_process({"b3sum", "--no-names", document.string()});
  const auto ours = testing::run_process({"b3sum", "--no-names", job_path.string()});
  if (b3sum.exit_code == 0) {
    EXPECT_EQ(b3sum.out, ours.out);
  }
}

TEST_F(PrivateCups, PagesAndPagesPerSheetReachThePdfQueue) {
  // wait_for accepts any non-empty file as the output, so one left by an earlier test has to go
  // first.
  std::filesystem::remove(out("pdf.out"));
  PrintOptions options;
  options.pages = "2-3";
  options.pages_per_sheet = 2;
  const auto printed = print(job_for("pdf", test::minimal_pdf(4), DocumentKind::pdf, options));
  ASSERT_TRUE(printed) << printed.error();
  EXPECT_EQ(printed->applied, (std::vector<std::string>{"pages=2-3", "pages_per_sheet=2"}));
  ASSERT_TRUE(wait_for(*printed->job, out("pdf.out")));
  const auto info = testing::run_process({"pdfinfo", out("pdf.out").string()});
  // Pages 2 and 3 placed two to a sheet make one page. Losing either option would give two: four
  // pages at two per sheet, or two pages at one per sheet.
  EXPECT_NE(info.out.find("Pages:           1\n"), std::string::npos) << info.out << info.err;
}

TEST_F(PrivateCups, ATextJobsWordsArePrinted) {
  std::filesystem::remove(out("pdf.out"));
  const auto printed = print(job_for("pdf", "quick brown fox\njumps over\n", DocumentKind::text));
  ASSERT_TRUE(printed) << printed.error();
  ASSERT_TRUE(wait_for(*printed->job, out("pdf.out")));
  // CUPS' text filter embeds its font without a Unicode map, so the
  // extracted text is in glyph codes (the spaces too): compare the lines' lengths.
  const auto text = testing::run_process({"pdftotext", out("pdf.out").string(), "-"});
  // With the spaces encoded too, each line is read as a single word: "quick brown fox" has
  // 5+1+5+1+3 = 15 characters and "jumps over" has 5+1+4 = 10.
  std::vector<std::size_t> lengths;
  std::istringstream words(text.out);
  for (std::string w; words >> w;) lengths.push_back(w.size());
  EXPECT_EQ(lengths, (std::vector<std::size_t>{15, 10})) << text.out << text.err;
}

TEST_F(PrivateCups, ADisabledQueueIsOffline) {
  ASSERT_EQ(testing::run_process({"cupsdisable", "raw"}).exit_code, 0);
  const auto printers = list();
  // The queue is enabled again before the listing is checked, so a failure there does not leave it
  // disabled for later tests.
  ASSERT_EQ(testing::run_process({"cupsenable", "raw"}).exit_code, 0);
  ASSERT_TRUE(printers) << printers.error();
  for (const auto& p : *printers) EXPECT_EQ(p.online, p.name != "raw") << p.name;
}

TEST_F(PrivateCups, ARefusedHwpJobCarriesTheHint) {
  // The length is passed because the bytes include two zeros: without it the string would end
  // after 8 bytes instead of holding all 27 (8 + 2 + 17).
  const std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0HWP Document File", 27);
  const auto printed = print(job_for("pdf", ole, DocumentKind::hwp));
  if (printed) GTEST_SKIP() << "this CUPS accepted an HWP document";
  EXPECT_TRUE(printed.error().ends_with(kHwpPrintHint)) << printed.error();
}

// Last: it stops the suite's cupsd.
TEST_F(PrivateCups, ZWithTheServerGoneListingAndPrintingFail) {
  cupsd_->kill();
  const auto printers = list();
  ASSERT_FALSE(printers);
  EXPECT_FALSE(printers.error().empty());
  const auto printed = print(job_for("pdf", test::minimal_pdf(1), DocumentKind::pdf));
  ASSERT_FALSE(printed);
  EXPECT_FALSE(printed.error().empty());
  // Starts a new server with the same port and configuration, so a test that runs after this one
  // finds it answering.
  start_cupsd();
}

}  // namespace
}  // namespace vhb::print
