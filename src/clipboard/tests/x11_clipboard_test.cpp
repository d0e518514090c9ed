// The X11 clipboard against an Xvfb server the test starts: other programs
// owning the selection (an X client of our own, clipboard_owner.py beside
// this file, and xclip) and xclip reading what we offer.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/clipboard_rules.hpp"
#include "clipboard/os_clipboard.hpp"
#include "clipboard/png_image.hpp"
#include "codec/text.hpp"
#include "platform/tests/xvfb_server.hpp"
#include "platform/x11_clipboard.hpp"
#include "testing/paths.hpp"
#include "testing/result_value.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::clipboard {
namespace {

using testing::ok;
using testing::run_process;

// The owner script's plans carry data as hex, so line breaks and bytes beyond ASCII need no
// escaping in the JSON.
std::string hex(std::string_view data) { return codec::lower_hex(codec::as_bytes(data)); }

// An owner process, ended by the server's end at the latest.
class Owner {
 public:
  // Writes the plan, runs the script on a thread of its own and waits until the script creates the
  // ready file. When the constructor returns, ready() tells whether that happened in time.
  Owner(const std::string& display, const std::filesystem::path& dir, const std::string& plan) {
    // Numbers the files across all owners in this process. Owners of one test share a directory,
    // and a ready file left by an earlier one would end the wait at once.
    static int serial = 0;
    const auto plan_file = dir / ("owner-" + std::to_string(++serial) + ".json");
    const auto ready = dir / ("owner-" + std::to_string(serial) + ".ready");
    // The temporary stream is closed at the end of this statement, so the plan is complete on disk
    // before the script starts.
    std::ofstream(plan_file) << plan;
    const std::string script = testing::source_file("src/clipboard/tests/clipboard_owner.py").string();
    // The paths are captured by copy because the thread outlives the constructor's locals. It
    // starts in the constructor's body, when result_ already exists for it to assign.
    thread_ = std::thread([=, this] {
      result_ = run_process({testing::kSystemPython, script, display, ready.string(), plan_file.string()}, {},
                            std::chrono::seconds(30));
    });
    // Waits at most about 10 seconds, 1000 steps of 10 ms.
    for (int i = 0; i < 1000 && !std::filesystem::exists(ready); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ready_ = std::filesystem::exists(ready);
  }
  ~Owner() {
    // Blocks until the script has ended, by itself, with the server or at its 30-second limit.
    // Destroying a thread that is still joinable would terminate the whole test program.
    if (thread_.joinable()) thread_.join();
  }
  bool ready() const { return ready_; }

 private:
  std::thread thread_;
  testing::ProcessResult result_;
  bool ready_ = false;
};

std::vector<std::uint8_t> random_rgba(std::uint32_t w, std::uint32_t h) {
  std::mt19937 gen(7);
  // Widening w first makes the product a size_t, so large images do not overflow 32 bits. Noise
  // hardly compresses, which lets a test choose its PNG size through the pixel count.
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
  for (auto& b : rgba) b = static_cast<std::uint8_t>(gen());
  return rgba;
}

// Gives each test a server, a directory and a clipboard of its own. Tests put another program in
// charge of the selection with own or xclip_in and read through `os`, or write through `os` and
// let xclip_out fetch the result.
class X11ClipboardTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running without a display.
  void SetUp() override { ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start"; }

  // Starts another owner, which takes the selection from the one before it. Earlier owners stay in
  // the list until the fixture is torn down.
  void own(const std::string& plan) {
    owners.push_back(std::make_unique<Owner>(xvfb.name(), dir.path(), plan));
    ASSERT_TRUE(owners.back()->ready());
  }
  // Asks the current owner for one target and returns what xclip printed. The special target
  // TARGETS lists what is on offer, one name a line.
  testing::ProcessResult xclip_out(const std::string& target) {
    return run_process({"xclip", "-display", xvfb.name(), "-selection", "clipboard", "-o", "-t", target}, {},
                       std::chrono::seconds(30));
  }
  // xclip keeps serving in the background until another owner takes over or the server ends.
  void xclip_in(const std::string& target, const std::filesystem::path& file) {
    // Our own offer must not have that target, so that the wait below sees xclip's.
    ASSERT_TRUE(os.write_os_clipboard(ClipboardItem{ClipboardContent{ClipboardContent::Text{"before"}}, 1, false}));
    // Its background part must not hold our output pipes open.
    const auto r = run_process({"sh", "-c",
                                "exec xclip -display \"$0\" -selection clipboard -t \"$1\" -i \"$2\" "
                                "</dev/null >/dev/null 2>&1",
                                xvfb.name(), target, file.string()},
                               {}, std::chrono::seconds(30));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // It owns the selection once it has forked; wait for that.
    for (int i = 0; i < 500 && xclip_out("TARGETS").out.find(target) == std::string::npos; ++i) {
      // The wait is bounded at 500 tries; each one also runs xclip, so it lasts longer than the 5
      // seconds of sleep alone.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Binary mode writes the bytes unchanged, and the temporary stream closes the file before the
  // function returns, so xclip can read it right away.
  void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }

  // Destroyed in reverse: our connection first, then the server, then the owners it ended.
  std::vector<std::unique_ptr<Owner>> owners;
  testing::TempDir dir;
  testing::XvfbServer xvfb;
  // Copies the display name while building the opener, which works because xvfb is declared
  // earlier and has already started.
  OsClipboard os{[name = xvfb.name()] { return platform::X11Clipboard::open(name); }};
};

// A display that cannot be reached gives null, which OsClipboard reports as a clipboard that is
// not available.
TEST(X11ClipboardOpen, NoDisplayNoClipboard) { EXPECT_EQ(platform::X11Clipboard::open(":9999"), nullptr); }

TEST(X11ClipboardLost, AServerThatGoesAwayFailsTheCallsNotTheProcess) {
  // Held by pointer so that the test can end the server halfway through.
  auto xvfb = std::make_unique<testing::XvfbServer>();
  ASSERT_FALSE(xvfb->name().empty()) << "Xvfb did not start";
  int opened = 0;
  bool gone = false;
  // The name is copied because xvfb is reset later, while `opened` and `gone` are shared by
  // reference so the test can watch and steer the opener.
  OsClipboard os([&, name = xvfb->name()]() -> std::unique_ptr<platform::ClipboardAccess> {
    ++opened;
    // Once the server is gone its display number is free, and a server that
    // another test starts at the same moment may take it: a display that is
    // gone stays unreachable here.
    if (gone) return nullptr;
    return platform::X11Clipboard::open(name);
  });
  // Makes a working connection first; without it there would be nothing to lose.
  ASSERT_TRUE(os.write_os_clipboard(ClipboardItem{ClipboardContent{ClipboardContent::Text{"x"}}, 1, false}));
  xvfb.reset();
  gone = true;
  // Whether or not the clipboard thread has seen the loss yet, the write fails,
  // and the broken connection is not kept: each call tries the display again.
  const auto failed = os.write_os_clipboard(ClipboardItem{ClipboardContent{ClipboardContent::Text{"y"}}, 1, false});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error() ==
                  "Unknown error while interacting with the clipboard: the connection to the X display was lost" ||
              failed.error() == "The selected clipboard is not supported with the current system configuration.")
      << failed.error();
  // Counted afresh, because the failed write may or may not have tried the display again,
  // depending on when the loss was noticed.
  const int before = opened;
  EXPECT_EQ(os.read_os_clipboard().error().display(), "this computer's clipboard cannot be read here");
  // One more opening shows that the read tried the display again and did not use the lost
  // connection.
  EXPECT_EQ(opened, before + 1);
}

// A freshly started server has no owner for the selection, and that is reported as empty, not as a
// failure.
TEST_F(X11ClipboardTest, NoOwnerIsEmpty) {
  EXPECT_EQ(os.read_os_clipboard().error().display(), "the clipboard is empty");
}

TEST_F(X11ClipboardTest, ContentPriorityAndTextTargets) {
  const auto png = ok(encode_png_rgba(2, 1, std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}, 1 << 20));
  const std::string png_hex = codec::lower_hex(png);
  struct Row {
    std::string targets;
    std::string kind;
  };
  // Each string is the inside of a JSON object that the loop wraps in braces. The rows show HTML
  // ahead of an image, an image ahead of text, and a refused UTF8_STRING giving way to STRING.
  const std::vector<Row> rows = {
      {R"("UTF8_STRING": {"hex": ")" + hex("plain") + R"("}, "text/html": {"hex": ")" + hex("<b>rich</b>") +
           R"("}, "image/png": {"hex": ")" + png_hex + R"("})",
       "html"},
      {R"("STRING": {"hex": ")" + hex("plain") + R"("}, "image/png": {"hex": ")" + png_hex + R"("})", "image"},
      {R"("text/plain;charset=utf-8": {"hex": ")" + hex("https://example.com/") + R"("})", "url"},
      {R"("UTF8_STRING": {"refuse": true}, "STRING": {"hex": ")" + hex("latin") + R"("})", "text"},
  };
  for (const auto& row : rows) {
    own(R"({"targets": {)" + row.targets + "}}");
    auto read = os.read_os_clipboard();
    ASSERT_TRUE(read) << row.targets << ": " << read.error().display();
    EXPECT_EQ(read->content.kind_name(), row.kind) << row.targets;
  }
  // Reads the last row's owner once more: the text has to come from STRING, since UTF8_STRING was
  // refused.
  EXPECT_EQ(ok(os.read_os_clipboard()).content, (ClipboardContent{ClipboardContent::Text{"latin"}}));
}

TEST_F(X11ClipboardTest, MarkersOfTheOwner) {
  // Offered in every row, so a read that finds no reason to refuse returns "pw".
  const std::string text = R"("UTF8_STRING": {"hex": ")" + hex("pw") + R"("})";
  struct Row {
    std::string markers;
    std::optional<std::string> concealed;
  };
  // A refused hint conceals, while a refused history switch does not. In the last row the plan
  // lists the other marker first, yet "Clipboard Viewer Ignore" is reported: the order of the
  // rules decides, not that of the plan.
  const std::vector<Row> rows = {
      {R"("ExcludeClipboardContentFromMonitorProcessing": {"u32": [0]})",
       "ExcludeClipboardContentFromMonitorProcessing"},
      {R"("x-kde-passwordManagerHint": {"refuse": true})", "x-kde-passwordManagerHint"},
      {R"("x-kde-passwordManagerHint": {"hex": ")" + hex(" SECRET\n") + R"("})", "x-kde-passwordManagerHint"},
      {R"("CanIncludeInClipboardHistory": {"u32": [1]})", std::nullopt},
      {R"("CanIncludeInClipboardHistory": {"refuse": true})", std::nullopt},
      {R"("CanUploadToCloudClipboard": {"u32": [0]})", "CanUploadToCloudClipboard"},
      {R"("com.agilebits.onepassword": {"hex": ""}, "Clipboard Viewer Ignore": {"refuse": true})",
       "Clipboard Viewer Ignore"},
  };
  for (const auto& row : rows) {
    own(R"({"targets": {)" + text + ", " + row.markers + "}}");
    auto read = os.read_os_clipboard();
    if (row.concealed) {
      ASSERT_FALSE(read) << row.markers;
      // The error has to name the marker that matched, not merely say that something was private.
      EXPECT_EQ(read.error(), (ClipboardReadError{ClipboardReadError::Kind::concealed, *row.concealed}));
    } else {
      ASSERT_TRUE(read) << row.markers << ": " << read.error().display();
      EXPECT_EQ(read->content, (ClipboardContent{ClipboardContent::Text{"pw"}}));
    }
  }
}

TEST_F(X11ClipboardTest, AnOwnerThatCannotBeCheckedFailsTheRead) {
  for (const char* mode : {"silent", "no-targets"}) {
    // The hex spells "hi": there is text to be had, but in both modes the read must give an error
    // instead of it.
    own(std::string(R"({"mode": ")") + mode + R"(", "targets": {"UTF8_STRING": {"hex": "6869"}}})");
    auto read = os.read_os_clipboard();
    ASSERT_FALSE(read) << mode;
    EXPECT_EQ(read.error().display(), "the clipboard could not be checked for private content; it was not sent");
  }
  // A change of owner in the middle of a read has its own message, because here a second try can
  // succeed.
  own(R"({"mode": "handoff", "targets": {"UTF8_STRING": {"hex": "6869"}}})");
  auto read = os.read_os_clipboard();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "the clipboard changed while it was read; try again");
}

TEST_F(X11ClipboardTest, XclipReadsWhatWeWrite) {
  // The euro sign lies outside Latin-1, which is why STRING must be missing from the targets
  // below.
  ASSERT_TRUE(os.write_os_clipboard(
      ClipboardItem{ClipboardContent{ClipboardContent::Text{"caf\xC3\xA9 \xE2\x82\xAC"}}, 1, false}));
  EXPECT_EQ(xclip_out("UTF8_STRING").out, "caf\xC3\xA9 \xE2\x82\xAC");
  // The line break put in front lets STRING match on the first line too, and the one inside the
  // pattern keeps UTF8_STRING from counting as STRING.
  EXPECT_EQ(("\n" + xclip_out("TARGETS").out).find("\nSTRING\n"), std::string::npos)
      << "a text beyond Latin-1 is not offered as STRING";

  // Ends in CR LF on purpose: the markup has to arrive without its line ending being changed.
  const std::string html = "<p>caf\xC3\xA9 <b>bold</b></p>\r\n";
  ASSERT_TRUE(os.write_os_clipboard(
      ClipboardItem{ClipboardContent{ClipboardContent::Html{html, "caf\xC3\xA9 bold"}}, 1, false}));
  EXPECT_EQ(xclip_out("text/html").out, html);
  EXPECT_EQ(xclip_out("UTF8_STRING").out, "caf\xC3\xA9 bold");
  // This text fits Latin-1, so STRING is offered, with the accented letter as the single byte E9.
  EXPECT_EQ(xclip_out("STRING").out, "caf\xE9 bold");

  const auto rgba = random_rgba(5, 3);
  const auto png = ok(encode_png_rgba(5, 3, rgba, 1 << 20));
  ASSERT_TRUE(os.write_os_clipboard(ClipboardItem{ClipboardContent{ClipboardContent::ImagePng{png}}, 1, false}));
  const auto out = xclip_out("image/png").out;
  auto decoded = decode_png_rgba(codec::as_bytes(out));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->rgba, rgba);
  // And our own offer reads back.
  EXPECT_EQ(ok(os.read_os_clipboard()).content, (ClipboardContent{ClipboardContent::ImagePng{png}}));
}

TEST_F(X11ClipboardTest, ASensitiveItemIsMarkedForMonitorsAndRefusedWhenSent) {
  ASSERT_TRUE(os.write_os_clipboard(ClipboardItem{ClipboardContent{ClipboardContent::Text{"hunter2"}}, 1, true}));
  const auto targets = xclip_out("TARGETS").out;
  EXPECT_NE(targets.find("ExcludeClipboardContentFromMonitorProcessing"), std::string::npos);
  EXPECT_EQ(xclip_out("x-kde-passwordManagerHint").out, "secret");
  // The marks do not withhold anything: a program that asks for the text still gets it, and
  // respecting them is up to the reader.
  EXPECT_EQ(xclip_out("UTF8_STRING").out, "hunter2");
  // Our own read honours the marks even though the offer is our own.
  auto read = os.read_os_clipboard();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(),
            "the clipboard holds content a password manager marked as private "
            "(ExcludeClipboardContentFromMonitorProcessing); it was not sent");
  // An item not marked private replaces the marks.
  ASSERT_TRUE(os.write_os_clipboard(ClipboardItem{ClipboardContent{ClipboardContent::Text{"open"}}, 1, false}));
  EXPECT_EQ(xclip_out("TARGETS").out.find("ExcludeClipboardContentFromMonitorProcessing"), std::string::npos);
  EXPECT_EQ(ok(os.read_os_clipboard()).content, (ClipboardContent{ClipboardContent::Text{"open"}}));
}

TEST_F(X11ClipboardTest, LargeDataGoesInChunksBothWays) {
  // 4 MiB of HTML: ours read by xclip, then xclip's read by us.
  std::string html = "<p>";
  while (html.size() < kMaxClipboardHtmlBytes - 4) html += "chunk \xC3\xA9 ";
  // With a 4 MiB limit the loop stops at 3 + 466,033 x 9 = 4,194,300 bytes, exactly the size asked
  // for here, so nothing is cut. With another limit or chunk the cut could fall inside the
  // two-byte letter. The closing tag then fills the limit exactly.
  html.resize(kMaxClipboardHtmlBytes - 4);
  html += "</p>";
  ASSERT_TRUE(os.write_os_clipboard(ClipboardItem{ClipboardContent{ClipboardContent::Html{html, "t"}}, 1, false}));
  const auto out = xclip_out("text/html");
  ASSERT_EQ(out.exit_code, 0) << out.err;
  // Compared inside EXPECT_TRUE so that a mismatch prints a byte count and not megabytes of text.
  EXPECT_TRUE(out.out == html) << "xclip read " << out.out.size() << " bytes";
  const auto html_file = dir.path() / "big.html";
  write_file(html_file, codec::as_bytes(html));
  // Our own offer is replaced on the way, so the read below gets its HTML from xclip and not from
  // what was written above.
  xclip_in("text/html", html_file);
  auto read = os.read_os_clipboard();
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_TRUE(std::get<ClipboardContent::Html>(read->content.value).html == html);

  // An image of nearly 10 MiB of PNG, both ways.
  const auto rgba = random_rgba(1500, 1600);
  // The raw pixels are 1500 x 1600 x 4 = 9,600,000 bytes, and as noise they stay about that size
  // in the PNG, below the limit.
  const auto png = ok(encode_png_rgba(1500, 1600, rgba, kMaxClipboardPngBytes));
  // Makes sure the image is really large; a smaller PNG would pass the rest without testing long
  // transfers.
  ASSERT_GT(png.size(), 9'000'000u);
  ASSERT_TRUE(os.write_os_clipboard(ClipboardItem{ClipboardContent{ClipboardContent::ImagePng{png}}, 1, false}));
  const auto image = xclip_out("image/png");
  ASSERT_EQ(image.exit_code, 0) << image.err;
  EXPECT_TRUE(image.out == std::string(png.begin(), png.end())) << "xclip read " << image.out.size() << " bytes";
  const auto png_file = dir.path() / "big.png";
  write_file(png_file, png);
  xclip_in("image/png", png_file);
  read = os.read_os_clipboard();
  ASSERT_TRUE(read) << read.error().display();
  auto decoded = decode_png_rgba(std::get<ClipboardContent::ImagePng>(read->content.value).png);
  ASSERT_TRUE(decoded) << decoded.error();
  // Compares pixels, unlike the xclip check above, which expects the very bytes that were offered.
  EXPECT_TRUE(decoded->rgba == rgba);
}

}  // namespace
}  // namespace vhb::clipboard
