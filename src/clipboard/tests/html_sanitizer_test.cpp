// The rich-text sanitiser and the rich-text content built from it.
#include "clipboard/html_sanitizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vhb::clipboard {
namespace {

// Schemes are judged on the decoded value: `&#115;` becomes `s`, case and outer spaces are ignored
// and the inner tab is skipped, so the disguised forms lose their href. Kept values are written
// back in double quotes, with ampersands, angle brackets and double quotes escaped.
TEST(HtmlSanitizer, Cases) {
  // Elements such as svg are removed by depth: the inner svg needs its own end tag before the
  // outer one can close, and an unclosed embed runs to the end of the input. A form or input loses
  // only its tag. A literal less-than stays before a space or digit, but is escaped when a dropped
  // comment or tag follows, since the removal would otherwise join it to the text behind, as in
  // `script>`.
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"event handler goes, unquoted value quoted", "<p onclick=\"x()\" class=a>Hi</p>", "<p class=\"a\">Hi</p>"},
      {"png data in img src kept", "<img src=\"data:image/png;base64,AA\">", "<img src=\"data:image/png;base64,AA\">"},
      {"png data in a href removed", "<a href=\"data:image/png;base64,AA\">x</a>", "<a>x</a>"},
      {"svg data in img src removed", "<img src=\"data:image/svg+xml,<svg/>\">", "<img>"},
      {"disguised script scheme", "<a href=\" JaVa&#115;cript:alert(1)\">x</a>", "<a>x</a>"},
      {"script scheme with a tab inside", "<a href=\"java\tscript:x\">x</a>", "<a>x</a>"},
      {"vbscript", "<a href='VBScript:x'>x</a>", "<a>x</a>"},
      {"ordinary link kept", "<a href='https://a.example/?a=1&amp;b=2'>x</a>",
       "<a href=\"https://a.example/?a=1&amp;b=2\">x</a>"},
      {"srcset with data anywhere", "<img srcset=\"a.png 1x, data:image/png,AA 2x\">", "<img>"},
      {"style expression", "<p style=\"width: EXPRESSION(1)\">x</p>", "<p>x</p>"},
      {"style colour kept", "<p style='color: red'>x</p>", "<p style=\"color: red\">x</p>"},
      {"formaction and quote names", "<b formaction=x a\"b=1>y</b>", "<b>y</b>"},
      {"script with content", "a<script>alert(1)</script>b", "ab"},
      {"style element", "a<style>p{}</style>b", "ab"},
      {"tag inside script swallows its end", "a<script>x<b</script>c", "a"},
      {"nested svg counted", "a<svg><svg></svg>x</svg>b", "ab"},
      {"unclosed embed removes the rest", "a<embed src=x>b<p>c</p>", "a"},
      {"self-closing embed only itself", "a<embed src=x />b", "ab"},
      {"form controls go, text stays", "<form action=x><input name=q>Find</form>", "Find"},
      {"comments and doctype go", "<!DOCTYPE html><!-- c -->x<?pi?>", "x"},
      {"head and title go", "<html><head><title>T</title></head><body>x</body></html>", "<html><body>x</body></html>"},
      {"upper-case self-closing break", "a<BR/>b", "a<br />b"},
      {"escapes in values", "<a title='a\"b<c>&amp;'>x</a>", "<a title=\"a&quot;b&lt;c&gt;&amp;\">x</a>"},
      {"attribute without value", "<input disabled><td nowrap>x", "<td nowrap>x"},
      {"end tag attributes dropped", "<b>x</b class=y>", "<b>x</b>"},
      {"less-than before space or digit is text", "a < b <3", "a < b <3"},
      {"unterminated tag at the end", "a<b class=\"x", "a"},
      {"unterminated end tag", "a</b", "a"},
      {"empty name dropped", "a</>b", "ab"},
      {"empty input", "", ""},
      {"a dropped comment cannot join a less-than to a tag", "<<!>script>alert(1)<<!>/script>",
       "&lt;script>alert(1)&lt;/script>"},
      {"nor can a dropped element", "a<<form>img src=x onerror=y>", "a&lt;img src=x onerror=y>"},
      {"a less-than at the very end", "a<", "a&lt;"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_clipboard_html(c.in), c.out) << c.name;
}

TEST(HtmlSanitizer, OutputSanitisesToItself) {
  for (const std::string in : {"<p onclick=x class=a>Hi &amp; <i>there</i></p>", "<img src='data:image/gif,x' alt=b>",
                               "a<br/>b<form>c</form>"}) {
    const std::string once = sanitize_clipboard_html(in);
    // The first pass may rewrite quotes and drop tags, the second must change nothing; `&amp;`,
    // for one, must not grow into `&amp;amp;`.
    EXPECT_EQ(sanitize_clipboard_html(once), once) << in;
  }
}

TEST(HtmlContent, TextGivenOrDerived) {
  // A given text is stored as it is, outer spaces included.
  EXPECT_EQ(make_html_content("<p>a</p>", std::string("  own ")),
            (ClipboardContent{ClipboardContent::Html{"<p>a</p>", "  own "}}));
  // Text of white space alone counts as none, so it is derived from the html, as for std::nullopt.
  EXPECT_EQ(make_html_content("<p>a <b>b</b></p>", std::string(" \n ")),
            (ClipboardContent{ClipboardContent::Html{"<p>a <b>b</b></p>", "a b"}}));
  EXPECT_EQ(make_html_content("<p>a</p>", std::nullopt), (ClipboardContent{ClipboardContent::Html{"<p>a</p>", "a"}}));
  // A derived text over 1 MiB is cut before the character that would cross it.
  const std::string long_html = "<p>" + std::string(1'048'575, 'a') + "\u00e9z</p>";
  // The accented letter takes two bytes and would end at 1,048,577, so the cut falls before it;
  // `z` goes too, although one byte is still free. The html keeps its full length.
  const auto cut = std::get<ClipboardContent::Html>(make_html_content(long_html, std::nullopt).value);
  EXPECT_EQ(cut.text, std::string(1'048'575, 'a'));
  EXPECT_EQ(cut.html, long_html);
}

TEST(HtmlContent, ReceivedRichTextRebuilt) {
  const ClipboardContent received{ClipboardContent::Html{"<b onclick=x>a</b><script>s</script>", "own"}};
  // The html goes through the sanitiser on arrival, while a text that is not blank is taken as
  // sent.
  EXPECT_EQ(sanitize_received_clipboard(received), (ClipboardContent{ClipboardContent::Html{"<b>a</b>", "own"}}));
  const ClipboardContent blank_text{ClipboardContent::Html{"<b>a</b><script>s</script>", ""}};
  EXPECT_EQ(sanitize_received_clipboard(blank_text), (ClipboardContent{ClipboardContent::Html{"<b>a</b>", "a"}}));
  const ClipboardContent words{ClipboardContent::Text{"<script>"}};
  // Plain text is not html, so markup in it stays as typed.
  EXPECT_EQ(sanitize_received_clipboard(words), words);
}

}  // namespace
}  // namespace vhb::clipboard
