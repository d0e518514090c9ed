/*
 * Pins down, by exact output, how clipboard HTML is read: its conversion to plain text, the
 * decoding of character references, and the split into tags and text. The conversion and decoding
 * tests run tables of `Case` pairs through one function and print the input when a pair differs.
 * The tokenizer tests check a short token list position by position, after asserting its length.
 * No state is shared, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clipboard/html_entities.hpp"
#include "clipboard/html_text.hpp"
#include "clipboard/html_tokenizer.hpp"

namespace vhb::clipboard {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(HtmlToTextTest, RendersBlocksListsTablesAndBreaks) {
  // Blocks and rows are parted by one newline, with none at the ends, and cells by a tab. Spaces
  // collapse outside `pre`; inside it they stay, except those at the end of a line.
  const std::vector<Case> cases = {
      {"<p>Hello <b>big</b>   world</p>", "Hello big world"},
      {"<ul><li>one</li><li>two</li></ul>", "\u2022 one\n\u2022 two"},
      {"<table><tr><td>a</td><td>b</td></tr></table>", "a\tb"},
      {"<table><tr><td>a</td></tr><tr><td>b</td><td>c</td></tr></table>", "a\nb\tc"},
      {"a<br>b<BR/>c", "a\nb\nc"},
      {"<div>one</div><div>two</div>", "one\ntwo"},
      {"<h1>Title</h1>text", "Title\ntext"},
      {"<pre>a  b  \n  c</pre>after", "a  b\n  c\nafter"},
      {"  \n<p>  padded  </p>\n  ", "padded"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.input), c.expected) << c.input;
}

TEST(HtmlToTextTest, SkipsScriptsAndEmbeddedDocuments) {
  // In the last case the comment closes only at an end marker found after its four opening
  // characters, so the early greater-than does not end it and `b` is lost with it.
  const std::vector<Case> cases = {
      {"x<script>var a = 1;</script>y", "xy"},
      {"x<style>p { color: red }</style>y", "xy"},
      // "<b" inside the script opens a tag that swallows the script's end tag.
      {"x<script>a<b</script>y", "x"},
      {"a<svg><svg></svg>x</svg>b", "ab"},
      {"a<embed>b", "a"},
      {"a<embed/>b", "ab"},
      {"<!DOCTYPE html><!-- note -->t<?xml x?>", "t"},
      {"a<!-->b-->c", "ac"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.input), c.expected) << c.input;
}

TEST(HtmlToTextTest, KeepsStrayAndUnterminatedMarkupAsText) {
  // An unfinished tag is kept here as text, whereas sanitize_clipboard_html drops it.
  const std::vector<Case> cases = {
      {"1 < 2 <3", "1 < 2 <3"},
      {"ab <i class='x", "ab <i class='x"},
      {"ab </", "ab </"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.input), c.expected) << c.input;
}

TEST(HtmlToTextTest, DecodesReferencesBeforeCollapsingSpaces) {
  // `&nbsp;` must be decoded before runs are merged, or two of them would stay two; a literal
  // U+00A0 pair is not merged.
  const std::vector<Case> cases = {
      {"a&nbsp;&nbsp;b", "a b"}, {"a\u00A0\u00A0b", "a  b"}, {"&copy; 2024", "&copy; 2024"},
      {"&#65;&#x42;", "AB"},     {"&#xD800;", "&#xD800;"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.input), c.expected) << c.input;
}

TEST(HtmlEntitiesTest, DecodesTheKnownReferencesOnly) {
  // 1114111 is 0x10FFFF, the last code point, so one more is left undecoded; 4294967296 is 2 to
  // the power 32 and would wrap to 0 in 32 bits. The name's 10 bytes include `#`: nine digits
  // decode, ten do not.
  const std::vector<Case> cases = {
      {"no references", "no references"},
      {"&lt;&gt;&amp;&quot;&apos;&#39;&nbsp;", "<>&\"'' "},
      {"&#+65;&#X+42;", "AB"},
      {"&#1114111;", "\U0010FFFF"},
      {"&#1114112;", "&#1114112;"},
      {"&#4294967296;", "&#4294967296;"},
      {"&#;&x;&#x;", "&#;&x;&#x;"},
      {"&amp", "&amp"},
      {"&&lt;", "&<"},
      // the name may be at most 10 bytes long
      {"&#000000065;", "A"},
      {"&#0000000065;", "&#0000000065;"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_html_entities(c.input), c.expected) << c.input;
}

TEST(HtmlTokenizerTest, ReadsTagsAndAttributes) {
  const auto tokens = tokenize_html("<P onclick=\"go()\" class=a data-x='1 2' hidden>hi</p><br />");
  ASSERT_EQ(tokens.size(), 4U);
  const auto& open = std::get<HtmlToken::Tag>(tokens[0].value);
  EXPECT_EQ(open.name, "p");
  EXPECT_FALSE(open.is_end);
  // `hidden` has no value at all, which is kept apart from an empty one.
  const std::vector<HtmlAttribute> expected = {{"onclick", "go()"},
                                               {"class", "a"},
                                               {"data-x", "1 2"},
                                               {"hidden", std::nullopt}};
  EXPECT_EQ(open.attributes, expected);
  EXPECT_EQ(std::get<HtmlToken::Text>(tokens[1].value).text, "hi");
  const auto& close = std::get<HtmlToken::Tag>(tokens[2].value);
  EXPECT_TRUE(close.is_end);
  EXPECT_EQ(close.name, "p");
  const auto& br = std::get<HtmlToken::Tag>(tokens[3].value);
  EXPECT_EQ(br.name, "br");
  EXPECT_TRUE(br.self_closing);
}

TEST(HtmlTokenizerTest, UnterminatedTagBecomesTheRestAsText) {
  const auto tokens = tokenize_html("ab<a href=\"x");
  ASSERT_EQ(tokens.size(), 2U);
  EXPECT_EQ(std::get<HtmlToken::Text>(tokens[0].value).text, "ab");
  // The rest forms its own token from the less-than on, not joined to `ab`.
  EXPECT_EQ(std::get<HtmlToken::Text>(tokens[1].value).text, "<a href=\"x");
}

}  // namespace
}  // namespace vhb::clipboard
