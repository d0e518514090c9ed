/*
 * Checks the cleaning of user-given device names, along with the Unicode lowercasing and trimming
 * helpers of the codec library. Cleaning repairs invalid UTF-8, drops control and invisible
 * characters, trims blanks, caps the result at 64 bytes and falls back to a fixed name when
 * nothing is left.
 */
#include "identity/device_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/text.hpp"

namespace vhb::identity {
namespace {

struct NameCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(DeviceName, SanitizeCases) {
  const std::string two_byte = "\xC3\xA9";       // é
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600
  const std::string zwj = "\xE2\x80\x8D";        // U+200D
  const std::string man = "\xF0\x9F\x91\xA8", woman = "\xF0\x9F\x91\xA9", girl = "\xF0\x9F\x91\xA7";
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += two_byte;
  // The limit counts bytes, but cuts fall between characters: thirty two-byte letters and a
  // four-byte emoji make exactly 64. After a cut the end is trimmed again, so 63 letters and a
  // space end at 63. Zero-width spaces go before the test for emptiness, while the joiner U+200D
  // stays because emoji sequences need it.
  const std::vector<NameCase> cases = {
      {"plain", "Kitchen PC", "Kitchen PC"},
      {"trimmed", "  \t Kitchen PC \n", "Kitchen PC"},
      {"only blanks and zero-width spaces", "\t\xE2\x80\x8B \t\xE2\x80\x8B  ", "Unnamed device"},
      {"empty", "", "Unnamed device"},
      {"70 letters cut to 64", std::string(70, 'x'), std::string(64, 'x')},
      {"60 bytes and a 4-byte emoji stay whole", thirty + emoji, thirty + emoji},
      {"one more letter is dropped alone", thirty + emoji + "z", thirty + emoji},
      {"a cut that reaches a space loses it", std::string(63, 'a') + " bcd", std::string(63, 'a')},
      {"controls dropped",
       "a\x01"
       "b\x7F"
       "c\xC2\x85"
       "d",
       "abcd"},
      {"invisible format characters dropped",
       "a\xC2\xAD"
       "b\xE2\x80\x8E"
       "c\xE2\x80\xAE"
       "d\xEF\xBB\xBF"
       "e\xE2\x81\xA0"
       "f\xF3\xA0\x80\x81"
       "g",
       "abcdefg"},
      {"Hangul fillers dropped",
       "\xE3\x85\xA4\xE1\x85\x9F"
       "x",
       "x"},
      {"family emoji keeps its joiners", man + zwj + woman + zwj + girl, man + zwj + woman + zwj + girl},
      {"variation selector 16 kept", "\xE2\x9D\xA4\xEF\xB8\x8F", "\xE2\x9D\xA4\xEF\xB8\x8F"},
      {"variation selector 1 dropped", "x\xEF\xB8\x80", "x"},
      {"ideographic space trimmed", "\xE3\x80\x80name\xE3\x80\x80", "name"},
      {"invalid UTF-8 becomes U+FFFD", "a\xFF", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_device_name(c.input), c.expected) << c.name;
}

TEST(DeviceName, NeverLongerThan64Bytes) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::string s;
  for (int i = 0; i < 40; ++i) {
    s += emoji;
    const auto clean = sanitize_device_name("a" + s);
    EXPECT_LE(clean.size(), kMaxDeviceNameBytes);
    // decode_utf8 counts characters. One letter and fifteen emoji take 1 + 15 * 4 = 61 bytes; a
    // sixteenth emoji would need 65.
    EXPECT_EQ(codec::decode_utf8(clean).size(), std::min<std::size_t>(1 + (i + 1), 1 + 15));
  }
}

TEST(UnicodeText, LowercaseAndTrim) {
  EXPECT_EQ(codec::to_lowercase("K\xC3\x84SE \xCE\xA3 \xD0\x96 ABC-9"), "k\xC3\xA4se \xCF\x83 \xD0\xB6 abc-9");
  // Lowercasing can lengthen a text: U+0130 becomes an `i` followed by the combining dot U+0307.
  EXPECT_EQ(codec::to_lowercase("\xC4\xB0"), "i\xCC\x87");
  EXPECT_EQ(codec::trim_white_space("\xC2\xA0 x y\xE2\x80\x83\n"), "x y");
  EXPECT_EQ(codec::trim_white_space(" \t "), "");
}

}  // namespace
}  // namespace vhb::identity
