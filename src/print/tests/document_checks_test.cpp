/*
 * Checks what happens to a document before printing: page ranges are parsed, the kind is sniffed
 * from the bytes, pages are counted, names cleaned, options validated and files loaded. Many tests
 * run a table of cases through one function and name the failing case. The counter and scan that
 * take input in pieces are compared with the functions that see the whole buffer, which serve as
 * the reference. The loading tests use real files in a temporary folder. Refusals are compared as
 * exact texts, so rewording a message breaks them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/text.hpp"
#include "print/document_checks.hpp"
#include "print/tests/minimal_pdf.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::print {
namespace {

std::optional<DocumentKind> kind_of(const std::string& bytes) { return detect_document_kind(codec::as_bytes(bytes)); }

// The length of 8 leaves out the literal's terminator. Eight NUL bytes follow, so the signature
// has to win over the rule that NULs make a file unprintable.
std::string png_head() { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(8, '\0'); }

TEST(PageRangesTest, AcceptedAndRefusedTexts) {
  struct Case {
    std::string text;
    std::optional<std::string> normal;  // none: refused
  };
  // Accepted texts come back normalised: spaces and a plus sign go, and "1-1" shrinks to "1", but
  // order and duplicates stay. Pages start at 1 and must fit 32 bits: 4294967295 passes and is
  // written as an open range, while 4294967296 is refused. Backward ranges, empty items and a
  // missing first page are refused too.
  const std::vector<Case> cases = {
      {"1-3,5,8-", "1-3,5,8-"},
      {" 2 - 4 , +7 ", "2-4,7"},
      {"8-,1-1", "8-,1"},
      {"4294967295", "4294967295-"},
      {"3-3", "3"},
      {"5,1-2,1-2", "5,1-2,1-2"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"0", std::nullopt},
      {"0-2", std::nullopt},
      {"3-1", std::nullopt},
      {"5-4", std::nullopt},
      {"1,,2", std::nullopt},
      {"1,", std::nullopt},
      {"-3", std::nullopt},
      {"1-2-3", std::nullopt},
      {"a", std::nullopt},
      {"+", std::nullopt},
      {"4294967296", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_page_ranges(c.text);
    if (!c.normal) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().display(), "invalid page range " + codec::debug_quoted(c.text) + " (example: 1-3,5,8-)");
      continue;
    }
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().display();
    EXPECT_EQ(format_page_ranges(*parsed), *c.normal) << c.text;
  }
}

TEST(PageRangesTest, LengthIsCountedAfterTrimming) {
  std::string hundred = "1";
  // One digit and 49 times ",1" make 99 bytes; the closing 0 turns the last item into 10 and the
  // length into 100.
  for (int i = 0; i < 49; ++i) hundred += ",1";
  hundred += "0";  // "...,10": 100 bytes
  ASSERT_EQ(hundred.size(), 100U);
  // With the outer spaces the text has 104 bytes and still passes; 102 bytes with nothing to trim
  // fail.
  EXPECT_TRUE(parse_page_ranges("  " + hundred + "  "));
  EXPECT_FALSE(parse_page_ranges(hundred + ",1"));
  const auto open = parse_page_ranges("8-");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->front(), (PageRange{8, PageRange::kOpen}));
}

TEST(DocumentKindTest, SniffedFromContentAlone) {
  const std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  const std::string zip("PK\x03\x04", 4);
  // A character cut by the 4,096-byte prefix must not count as broken UTF-8: C3 is the last byte
  // inside it, A9 the first outside.
  std::string long_text(4095, 'a');
  long_text += "\xC3\xA9";  // the 4,096th byte starts a two-byte character
  // The NUL at offset 4500 lies past that prefix, so judging by the prefix alone would wrongly
  // give text.
  std::string late_nul(5000, 'a');
  late_nul[4500] = '\0';
  // The 17-byte marker fills offsets 1,048,559 to 1,048,575 and so ends exactly at 1 MiB.
  std::string far_marker = ole + std::string(1'048'576, '\x01');
  far_marker.replace(1'048'576 - 17, 17, "HWP Document File");
  // One byte further on, the marker's last byte sits at offset 1,048,576, outside the range that
  // counts.
  std::string past_marker = ole + std::string(1'048'576, '\x01');
  past_marker.replace(1'048'576 - 16, 17, "HWP Document File");
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<DocumentKind> kind;
  };
  // The invalid UTF-8 literal is split because a hex escape swallows the hex digits after it, and
  // c and d are such digits. In the last row the ZIP marker starts at offset 304 without mimetype
  // before it, so finding it somewhere in the file is not enough.
  const std::vector<Case> cases = {
      {"pdf", "%PDF-1.7\n", DocumentKind::pdf},
      {"text starting like a pdf", "%PDF-", DocumentKind::pdf},
      {"png", png_head(), DocumentKind::image},
      {"jpeg", std::string("\xFF\xD8\xFF\xE0", 4), DocumentKind::image},
      {"text", "hello\nworld\n", DocumentKind::text},
      {"utf-8 cut at the prefix end", long_text, DocumentKind::text},
      {"invalid utf-8",
       "ab\xFF"
       "cd",
       std::nullopt},
      {"nul after 4096 bytes", late_nul, std::nullopt},
      {"empty", "", std::nullopt},
      {"hwp", ole + std::string(20, '\0') + "HWP Document File", DocumentKind::hwp},
      {"hwp marker ending at 1 MiB", far_marker, DocumentKind::hwp},
      {"hwp marker crossing 1 MiB", past_marker, std::nullopt},
      {"ole without marker", ole + std::string(40, '\0'), std::nullopt},
      {"hwpx", zip + std::string(30, '\0') + "mimetypeapplication/hwp+zip", DocumentKind::hwp},
      {"zip without marker", zip + std::string(300, '\0') + "application/hwp+zip", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_of(c.bytes), c.kind) << c.name;
}

TEST(PdfPagesTest, CountsPageObjects) {
  struct Case {
    std::string bytes;
    std::optional<std::uint32_t> pages;
  };
  // No match gives an empty result, not 0. /Pages is the page tree's node and must not count,
  // while /Page at the very end of the bytes does. Nothing, a space or CR LF may stand between the
  // two names, but not a tab.
  const std::vector<Case> cases = {
      {"%PDF /Type /Pages /Kids []", std::nullopt},
      {"%PDF /Type/Page x", 1},
      {"%PDF /Type /Page x", 1},
      {"%PDF /Type\r\n/Page x", 1},
      {"%PDF /Type\t/Page x", std::nullopt},
      {"%PDF /Type /Pages /Type /Page /Type /Page", 2},
      {"%PDF /Type /Page", 1},
      {"/Ty", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(count_pdf_pages(codec::as_bytes(c.bytes)), c.pages) << c.bytes;
}

TEST(PdfPagesTest, CountedInPiecesAsWhole) {
  // Some texts hold false starts: in "/T/Type" the first match breaks off at a slash that begins
  // the next one, so the counter must restart on that byte, not skip it.
  const std::vector<std::string> texts = {"%PDF /Type /Pages /Type /Page /Type /Page",
                                          "%PDF /Type\r\n/Page x /Type /Type /Page",
                                          "/Type/Page",
                                          "/Type /Pages",
                                          "/Type /P/Type/Page",
                                          "/T/Type  /Pa/Type/Page/Typ"};
  for (const auto& text : texts) {
    const auto bytes = codec::as_bytes(text);
    // The two cuts may coincide or lie at the ends, so empty pieces are fed too. A cut before the
    // s of "/Type /Pages" leaves /Page undecided until the next byte comes or the input ends.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      for (std::size_t second = cut; second <= bytes.size(); ++second) {
        PdfPageCounter counter;
        counter.add(bytes.first(cut));
        counter.add(bytes.subspan(cut, second - cut));
        counter.add(bytes.subspan(second));
        EXPECT_EQ(counter.pages(), count_pdf_pages(bytes)) << text << " cut at " << cut << " and " << second;
      }
    }
  }
}

TEST(DocumentScanTest, PiecesGiveTheKindAndPagesOfTheWhole) {
  const std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  std::string long_text;
  for (int i = 0; i < 150; ++i) long_text += "line\n";
  // Each document needs at least one byte, because first_byte() is compared with bytes.front(),
  // which is undefined for an empty span.
  const std::vector<std::string> documents = {"%PDF-1.4 /Type /Page /Type\n/Page /Type /Pages",
                                              png_head(),
                                              "\xFF\xD8\xFF rest",
                                              long_text,
                                              long_text + std::string(1, '\0'),
                                              "caf\xC3\xA9",
                                              ole + std::string(20, 'x') + "HWP Document File",
                                              std::string(5000, 'a') + std::string(1, '\0'),
                                              std::string("\x00\x01", 2)};
  for (const auto& document : documents) {
    const auto bytes = codec::as_bytes(document);
    const auto kind = detect_document_kind(bytes);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}, bytes.size()}) {
      DocumentScan scan;
      // Constructed with false, the scan still finds the kind but reports no pages, even for a PDF
      // with page objects.
      DocumentScan kind_only(false);
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const auto part = bytes.subspan(at, std::min(piece, bytes.size() - at));
        scan.add(part);
        kind_only.add(part);
      }
      EXPECT_EQ(scan.kind(), kind) << document;
      EXPECT_EQ(kind_only.kind(), kind) << document;
      EXPECT_EQ(scan.pages(), kind ? estimate_pages(*kind, bytes) : std::nullopt) << document;
      EXPECT_EQ(kind_only.pages(), std::nullopt);
      EXPECT_EQ(scan.size(), bytes.size());
      EXPECT_EQ(scan.first_byte(), bytes.front());
    }
  }
}

TEST(PdfPagesTest, AgreesWithPdfinfoOnUncompressedPdfs) {
  if (std::system("command -v pdfinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdfinfo is not installed";
  testing::TempDir dir;
  for (const int pages : {1, 3, 12}) {
    const auto body = test::minimal_pdf(pages);
    const auto file = dir / (std::to_string(pages) + ".pdf");
    testing::write_file(file, body);
    const auto out = dir / "pages.txt";
    const std::string command = "pdfinfo '" + file.string() + "' | awk '/^Pages:/ {print $2}' > '" + out.string() + "'";
    // A pipeline returns the status of its last command, here awk, so a failing pdfinfo shows up
    // as missing output in the comparison below.
    ASSERT_EQ(std::system(command.c_str()), 0);
    // minimal_pdf writes one /Type /Page for each page and a single /Type /Pages, which must not
    // raise the count. The line feed matches the one awk prints.
    EXPECT_EQ(std::to_string(*count_pdf_pages(codec::as_bytes(body))) + "\n", testing::read_file(out));
  }
}

TEST(DocumentNameTest, CleanedForShowingAndTitles) {
  std::string three_hundred;
  for (int i = 0; i < 300; ++i) three_hundred += static_cast<char>('a' + i % 26);
  struct Case {
    std::string in;
    std::string out;
  };
  // Leading dots, outer spaces, control characters and the characters of the sixth row are
  // dropped, and an empty rest becomes document. Trimming must follow the cut to 200: 199 x, two
  // spaces and y are cut to 199 x and one space, which then goes.
  const std::vector<Case> cases = {
      {"..pdf", "pdf"},
      {"  report.pdf  ", "report.pdf"},
      {"a|b?.txt", "ab.txt"},
      {"...", "document"},
      {" . ", "document"},
      {"\"*/:<>?\\|", "document"},
      {"tab\there.txt", "tabhere.txt"},
      {three_hundred, three_hundred.substr(0, 200)},
      {std::string(199, 'x') + "  y", std::string(199, 'x')},
      {"r\xC3\xA9sum\xC3\xA9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_document_name(c.in), c.out) << c.in;
}

TEST(PrintOptionsCheckTest, FirstFailureWins) {
  auto with = [](auto change) {
    PrintOptions o;
    change(o);
    return o;
  };
  struct Case {
    PrintOptions options;
    std::string refusal;  // empty: accepted
  };
  // When copies and pages per sheet are both wrong, the copies message is expected, which fixes
  // the order of those checks. A printer name may have 127 bytes but not 128. C2 85 is U+0085 in
  // UTF-8, a control character that a test for bytes below 0x20 would miss.
  const std::vector<Case> cases = {
      {PrintOptions{}, ""},
      {with([](PrintOptions& o) { o.copies = 0; }), "copies must be 1\u201399"},
      {with([](PrintOptions& o) { o.copies = 100; }), "copies must be 1\u201399"},
      {with([](PrintOptions& o) { o.copies = 99; }), ""},
      {with([](PrintOptions& o) { o.pages_per_sheet = 3; }), "pages per sheet must be 1, 2, 4, 6, 9 or 16"},
      {with([](PrintOptions& o) {
         o.copies = 0;
         o.pages_per_sheet = 3;
       }),
       "copies must be 1\u201399"},
      {with([](PrintOptions& o) { o.pages_per_sheet = 16; }), ""},
      {with([](PrintOptions& o) { o.pages = "2-1"; }), "invalid page range \"2-1\" (example: 1-3,5,8-)"},
      {with([](PrintOptions& o) { o.printer = std::string(128, 'p'); }), "invalid printer name"},
      {with([](PrintOptions& o) { o.printer = std::string(127, 'p'); }), ""},
      {with([](PrintOptions& o) { o.printer = ""; }), "invalid printer name"},
      {with([](PrintOptions& o) { o.printer = "Office\tA"; }), "invalid printer name"},
      {with([](PrintOptions& o) { o.printer = "Office \xC2\x85"; }), "invalid printer name"},
  };
  for (const auto& c : cases) {
    const auto checked = validate_print_options(c.options);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << checked.error().display();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().display(), c.refusal);
    }
  }
}

TEST(LoadDocumentTest, DescribesAFileOrRefusesIt) {
  testing::TempDir dir;
  const auto lines = [](std::size_t n) { return std::string(n, '\n'); };
  struct Case {
    std::string name;
    std::string content;
    std::string refusal;
    DocumentKind kind = DocumentKind::pdf;
    std::optional<std::uint32_t> pages{};
  };
  // Content decides the kind, so picture.pdf with a PNG inside loads as a one-page image. Text
  // pages are line feeds / 60 + 1: 59 give 1, 60 give 2 and 120 give 3. A PDF without a visible
  // page object still loads, with its page count empty.
  const std::vector<Case> cases = {
      {"empty.txt", "", "documents must be between 1 byte and 256 MiB"},
      {"picture.pdf", png_head(), "", DocumentKind::image, 1},
      {"a.txt", "no line feed", "", DocumentKind::text, 1},
      {"b.txt", lines(59), "", DocumentKind::text, 1},
      {"c.txt", lines(60), "", DocumentKind::text, 2},
      {"d.txt", lines(120), "", DocumentKind::text, 3},
      {"e.pdf", "%PDF-1.4 /Type /Page /Type /Page", "", DocumentKind::pdf, 2},
      {"f.pdf", "%PDF-1.4 compressed", "", DocumentKind::pdf, std::nullopt},
      {"g.bin", std::string("\x00\x01", 2), std::string(kUnprintableKind)},
  };
  for (const auto& c : cases) {
    const auto path = dir / c.name;
    testing::write_file(path, c.content);
    const auto loaded = load_print_document(path.string());
    if (!c.refusal.empty()) {
      ASSERT_FALSE(loaded) << c.name;
      EXPECT_EQ(loaded.error().display(), c.refusal);
      continue;
    }
    ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().display();
    EXPECT_EQ(*loaded, (PrintDocument{c.name, c.content.size(), c.kind, c.pages})) << c.name;
  }
  const auto folder = load_print_document(dir.path().string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().display(), "not a file");
  const auto missing = load_print_document((dir / "missing.pdf").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "io: No such file or directory");
}

TEST(LoadDocumentTest, AnOpenedDocumentShowsEveryPieceAndStaysOpen) {
  testing::TempDir dir;
  std::string content = "%PDF-1.4 /Type /Page ";
  // Letters add no slash, so the page count stays at 1 while the file grows too long to arrive in
  // one piece.
  for (std::size_t i = 0; content.size() < 700'000; ++i) content += static_cast<char>('a' + i % 26);
  const auto path = dir / "long.pdf";
  testing::write_file(path, content);
  std::string seen;
  std::size_t pieces = 0;
  auto opened = open_print_document(path.string(), [&](std::span<const std::uint8_t> piece) {
    seen += codec::as_text(piece);
    ++pieces;
  });
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(seen, content);
  EXPECT_GT(pieces, 1u);
  EXPECT_EQ(opened->read, content.size());
  EXPECT_EQ(opened->document, (PrintDocument{"long.pdf", content.size(), DocumentKind::pdf, 1}));
  ASSERT_TRUE(opened->file.open());
  char first[5] = {};
  // pread takes its own offset, so the check does not depend on where reading left the file
  // position.
  ASSERT_EQ(::pread(opened->file.get(), first, sizeof first, 0), 5);
  EXPECT_EQ(std::string(first, 5), "%PDF-");
}

TEST(LoadDocumentTest, SizeLimitIsInclusiveAndReadsNothingBeyond) {
  testing::TempDir dir;
  const auto path = dir / "big.txt";
  testing::write_file(path, "x");
  std::filesystem::resize_file(path, kMaxDocumentBytes + 1);
  const auto over = load_print_document(path.string());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "documents must be between 1 byte and 256 MiB");
  // At exactly the limit the refusal changes from the size to the kind, which shows that the size
  // check let the file through.
  std::filesystem::resize_file(path, kMaxDocumentBytes);
  // A sparse file of NULs is within the size but of no printable kind.
  const auto at = load_print_document(path.string());
  ASSERT_FALSE(at);
  EXPECT_EQ(at.error().display(), std::string(kUnprintableKind));
}

}  // namespace
}  // namespace vhb::print
