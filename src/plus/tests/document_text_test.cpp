/*
 * Checks how document files become plain text and previews, from extraction by file extension down
 * to the small rules for markup, part names and section numbers. The first group of tests shares
 * one set of sample files, which a Python script writes into a temporary folder before the first
 * of them runs. The later groups write their own small files or call the helpers directly, so they
 * do not depend on that script.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "plus/doc_limits.hpp"
#include "plus/document_text.hpp"
#include "plus/hwp_text.hpp"
#include "testing/paths.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::plus {
namespace {

using testing::write_file;

// The documents, made once by independent tools (see make_documents.py).
class DocumentText : public ::testing::Test {
 protected:
  // Runs once for the whole suite because it starts a Python process. The tests only read the
  // files, and one that changed them would affect the tests after it.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<testing::TempDir>();
    const auto made =
        testing::run_process({testing::kSystemPython, testing::source_file("src/plus/tests/make_documents.py").string(),
                              dir_->path().string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static std::filesystem::path file(const std::string& name) { return dir_->path() / name; }
  static std::unique_ptr<testing::TempDir> dir_;
};
std::unique_ptr<testing::TempDir> DocumentText::dir_;

const std::string kPreviewText = "미리보기 text";

TEST_F(DocumentText, FilesGiveTheirText) {
  struct Case {
    std::string file;
    std::optional<std::string> text;
  };
  // An empty string and no value are different results: empty.docx gives an empty text, while
  // truncated.docx gives none. The locked, dist and blank rows still succeed, with kPreviewText as
  // their text.
  const Case cases[] = {
      {"deck.pptx", "one\n\ntwo\n\nten\n\n"},
      {"sheet.xlsx", "\nalpha\nbeta\n\n"},
      {"doc.hwpx", "a\tb\ncd\n\nb&lt;c &#65; x > y\n\tA\t\tB\t\n\n"},
      {"empty.docx", ""},
      {"truncated.docx", std::nullopt},
      {"latin1.docx", std::nullopt},
      {"doc.hwp", "lower\none!\na\tb\ntwo\n\nten\n"},
      {"plain.hwp", "stored\n"},
      {"cut.hwp", "kept\nnext\n"},
      {"locked.hwp", kPreviewText},
      {"dist.hwp", kPreviewText},
      {"blank.hwp", kPreviewText},
      {"other.hwp", std::nullopt},
      {"notes.Md", "# Notes\n"},
      {"bad.json", "{\"a\": \"\xEF\xBF\xBD\"}"},
      {"missing.txt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_text(file(c.file)), c.text) << c.file;
}

TEST_F(DocumentText, DocxParagraphsInOrder) {
  const auto text = extract_text(file("REPORT.DOCX"));
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Hello world\nSecond & last\n"), std::string::npos) << *text;
}

TEST_F(DocumentText, ManyLowTextPartsStopAtTheDecompressionCap) {
  const auto text = extract_text(file("bomb.pptx"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("after the cap"), std::string::npos);
  // Reaching the cap cuts the text short but is not a failure: the parts that were read leave
  // eight line ends and no words.
  EXPECT_EQ(*text, std::string(8, '\n'));
}

TEST_F(DocumentText, PreviewOfHwpCarriesItsImage) {
  const auto preview = build_document_preview(file("doc.hwp"), kPreviewChars);
  // The table above expects a newline after `ten` for the same file; the preview trims it and
  // keeps the inner ones.
  EXPECT_EQ(preview.text, "lower\none!\na\tb\ntwo\n\nten");
  EXPECT_EQ(preview.image_mime, "image/png");
  EXPECT_EQ(preview.image_base64, "iVBORw0KGgoAAAAAAAAAAA==");
  // Text read, but no image stream.
  const auto locked = build_document_preview(file("locked.hwp"), kPreviewChars);
  EXPECT_EQ(locked.text, kPreviewText);
  EXPECT_FALSE(locked.image_base64);
  EXPECT_FALSE(locked.image_mime);
  EXPECT_EQ(build_document_preview(file("doc.hwpx"), kPreviewChars).image_mime, std::nullopt);
  // A folder and a file that does not exist both give a default preview, not an error.
  EXPECT_EQ(build_document_preview(dir_->path(), kPreviewChars), PreviewContent{});
  EXPECT_EQ(build_document_preview(file("nothing.hwp"), kPreviewChars), PreviewContent{});
}

TEST(DocumentPreview, TextIsCutThenTrimmed) {
  testing::TempDir dir;
  write_file(dir / "long.txt", "  " + std::string(5000, 'x'));
  write_file(dir / "blank.txt", std::string(4000, ' ') + "late");
  // The file holds 5002 characters. Cutting to 4000 first keeps two spaces and 3998 x's, and the
  // trim then removes the spaces; trimming first would leave 4000 x's.
  EXPECT_EQ(build_document_preview(dir / "long.txt", kPreviewChars).text, std::string(3998, 'x'));
  // The 4000 characters kept are all spaces, so the trim leaves nothing and the text is absent,
  // not empty.
  EXPECT_EQ(build_document_preview(dir / "blank.txt", kPreviewChars).text, std::nullopt);
}

TEST(DocumentPreview, ImageMimeByFirstBytes) {
  const std::pair<std::string, std::string_view> cases[] = {{"\x89PNG", "image/png"},
                                                            {"GIF89a", "image/gif"},
                                                            {"BMx", "image/bmp"},
                                                            {"\x89PN", "application/octet-stream"},
                                                            {"B", "application/octet-stream"},
                                                            {"", "application/octet-stream"}};
  for (const auto& [head, mime] : cases)
    EXPECT_EQ(preview_image_mime(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size())), mime)
        << head;
}

TEST(DocumentRules, ExtensionRules) {
  // A name whose only dot comes first has no extension, while a closing dot gives an empty one.
  // Only ASCII letters are lower-cased: in `B.ÄX` the X changes and the Ä stays.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"REPORT.DOCX", "docx"},  {"notes.Md", "md"},       {".txt", std::nullopt}, {"Makefile", std::nullopt},
      {"archive.tar.gz", "gz"}, {"dir/..", std::nullopt}, {"end.", ""},           {"a/B.ÄX", "Äx"}};
  for (const auto& [name, ext] : cases) EXPECT_EQ(lowercase_extension(name), ext) << name;
  testing::TempDir dir;
  for (const auto* name : {".txt", "Makefile", "archive.tar.gz", "end."}) {
    write_file(dir / name, "words");
    EXPECT_EQ(extract_text(dir / name), std::nullopt) << name;
  }
}

TEST(DocumentRules, PlainTextIsCutToItsCharacterLimit) {
  testing::TempDir dir;
  write_file(dir / "big.txt", std::string(600'000, 'y'));
  EXPECT_EQ(extract_text(dir / "big.txt"), std::string(kMaxExtractedChars, 'y'));
}

TEST(DocumentRules, MarkupToText) {
  // Entities are decoded in one pass, so `&amp;lt;` becomes `&lt;` and not `<`. Tag names are
  // case-sensitive, so `<BR>` adds no line. A slash ends a tag name but a tab does not: `</w:p/x>`
  // gives a newline, `</p\tx>` none. A tag runs to the next `>`, which makes `<a <p>` one tag, and
  // an unfinished tag at the end is dropped.
  const std::pair<std::string, std::string> cases[] = {
      {"<p>one</p><p>two</p>", "one\ntwo\n"},
      {"<td>a</td><td>b</td>", "\ta\t\tb\t"},
      {"a<br>b<br/>c<w:br/>d<BR>e",
       "a\nb\nc\nd"
       "e"},
      {"&amp;lt; &nbsp;&#65;&quot;&apos;&#39;&gt;", "&lt;  &#65;\"''>"},
      {"x > y", "x > y"},
      {"<a <p>b</p", "b"},
      {"<!-- note --><?xml v?>t<x:tab/>", "t\t"},
      {"</w:p/x>", "\n"},
      {"<p\tclass=x>a</p\tx>", "a"},
      {"<h1>T</h1><li>i</li><si>s</si><tr>r</tr><div>d</div>", "T\ni\ns\nr\nd\n"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(markup_to_text(in), out) << in;
}

TEST(DocumentRules, PartNamesInNaturalOrder) {
  // Plain byte order would put slide10 first, as `1` sorts below `2`, and would also fail the last
  // check, as `s` sorts below `x`.
  EXPECT_TRUE(part_name_less("slide2.xml", "slide10.xml"));
  EXPECT_FALSE(part_name_less("slide10.xml", "slide2.xml"));
  EXPECT_TRUE(part_name_less("a1", "b1"));
  EXPECT_TRUE(part_name_less("x", "slide1"));
}

TEST(HwpText, SectionNumbers) {
  // The prefix is optional and may repeat, but its case must match. What does not parse as an
  // unsigned 32-bit number counts as 0, including 4294967296, one more than the largest.
  const std::pair<std::string_view, std::uint32_t> cases[] = {
      {"Section0", 0},  {"Section10", 10}, {"SectionSection3", 3}, {"section1", 0},          {"Section+7", 7},
      {"Section-1", 0}, {"Section", 0},    {"Section+", 0},        {"Section4294967296", 0}, {"12", 12}};
  for (const auto& [name, number] : cases) EXPECT_EQ(hwp_section_number(name), number) << name;
}

}  // namespace
}  // namespace vhb::plus
