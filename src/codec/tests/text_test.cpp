// Counting and cutting characters, reading a code point by its bytes' shape,
// and the two lossy conversions, on valid text and on the broken bytes where
// they part ways.
#include "codec/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vhb::codec::test {
namespace {

// U+FFFD, as UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(TextTest, CharactersAreCountedAndCutByTheirFirstBytes) {
  const struct {
    std::string text;
    std::size_t max_chars;
    std::string first;
    std::size_t count;
  } cases[] = {
      {"", 3, "", 0},
      {"abc", 0, "", 3},
      {"abc", 2, "ab", 3},
      {"abc", 5, "abc", 3},
      {"\xC3\xA9!", 1, "\xC3\xA9", 2},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 2, "\xE6\x97\xA5\xE6\x9C\xAC", 3},
      {"\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80", 2},
      // A stray continuation byte goes with the character before it; one
      // that leads begins nothing.
      {"a\x80\x80"
       "b",
       1, "a\x80\x80", 2},
      {"\x80"
       "ab",
       1,
       "\x80"
       "a",
       2},
      // Every other byte begins a character of its own.
      {"\xFF\xFEz", 2, "\xFF\xFE", 3},
      {"\xE2\x82x", 1, "\xE2\x82", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_quoted(c.text));
    EXPECT_EQ(utf8_first_chars(c.text, c.max_chars), c.first);
    EXPECT_EQ(utf8_char_count(c.text), c.count);
  }
}

TEST(TextTest, CodePointsReadByShapeTakeAnyValueOfAWholeSequence) {
  const struct {
    std::string text;
    std::size_t at;
    char32_t cp;
    std::size_t size;
  } cases[] = {
      {"A", 0, U'A', 1},
      {"a\xC3\xA9", 1, 0xE9, 2},
      {"\xF0\x9F\x98\x80", 0, 0x1F600, 4},
      {"\xC0\xAD", 0, U'-', 2},              // overlong
      {"\xED\xA0\x80", 0, 0xD800, 3},        // a surrogate
      {"\xF4\x90\x80\x80", 0, 0x110000, 4},  // past U+10FFFF
      {"\xF7\xBF\xBF\xBF", 0, 0x1FFFFF, 4},
      {"\xE2\x82", 0, 0xFFFD, 1},   // cut short
      {"\xE2x\x82", 0, 0xFFFD, 1},  // not a continuation byte
      {"\x80", 0, 0xFFFD, 1},
      {"\xF8\x88\x80\x80\x80", 0, 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_quoted(c.text));
    const Utf8Char read = utf8_char_by_shape(c.text, c.at);
    EXPECT_EQ(read.cp, c.cp);
    EXPECT_EQ(read.size, c.size);
  }
}

TEST(TextTest, LossyTextForCStringsReplacesEachBadByteAndEveryNul) {
  const struct {
    std::string text;
    std::string lossy;
    std::string c_string;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xEF\xBF\xBE", "\xEF\xBF\xBE", "\xEF\xBF\xBE"},  // a noncharacter is text
      {"bad \xFF byte", "bad " + kFffd + " byte", "bad " + kFffd + " byte"},
      {std::string("a\0b", 3), std::string("a\0b", 3), "a" + kFffd + "b"},
      {"\xE2\x82", kFffd, kFffd + kFffd},
      {"\xE2\x82x", kFffd + "x", kFffd + kFffd + "x"},
      {"\xF0\x9F\x98", kFffd, kFffd + kFffd + kFffd},
      {"\xED\xA0\x80", kFffd + kFffd + kFffd, kFffd + kFffd + kFffd},
      {"\xC0\xAF", kFffd + kFffd, kFffd + kFffd},
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd, kFffd + kFffd + kFffd + kFffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_quoted(c.text));
    EXPECT_EQ(utf8_lossy(c.text), c.lossy);
    EXPECT_EQ(utf8_lossy_c_string(c.text), c.c_string);
  }
}

TEST(TextTest, DirectionControlsGoMarksAndOtherTextStay) {
  const std::pair<std::string, std::string> cases[] = {
      {"report\xE2\x80\xAE"
       "fdp.exe",
       "reportfdp.exe"},  // U+202E
      {"\xE2\x80\xAA"
       "a\xE2\x80\xAB"
       "b\xE2\x80\xAC"
       "c\xE2\x80\xAD",
       "abc"},  // U+202A..U+202D
      {"\xE2\x81\xA6"
       "x\xE2\x81\xA7"
       "y\xE2\x81\xA8"
       "z\xE2\x81\xA9",
       "xyz"},  // U+2066..U+2069
      {"a\xE2\x80\x8F"
       "b\xE2\x80\x8E"
       "c\xD8\x9C",
       "a\xE2\x80\x8F"
       "b\xE2\x80\x8E"
       "c\xD8\x9C"},
      {"\xE2\x80\xA9\xE2\x81\xAA", "\xE2\x80\xA9\xE2\x81\xAA"},  // U+2029 and U+206A are not controls of this kind
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(without_direction_controls(in), out) << in;
}

}  // namespace
}  // namespace vhb::codec::test
