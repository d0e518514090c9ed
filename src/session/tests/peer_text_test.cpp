#include "session/peer_text.hpp"

#include <gtest/gtest.h>

namespace vhb::session {
namespace {

struct CleanCase {
  std::string input;
  std::string expected;
};

TEST(PeerTextTest, ControlAndDirectionCharactersGo) {
  const std::vector<CleanCase> cases = {
      {"shutting down", "shutting down"},
      {"", ""},
      {"line one\nline two", "line one line two"},
      {"tab\there", "tab here"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {"\x1b[31mred\x1b[0m", "[31mred[0m"},
      {"del\x7f", "del"},
      {"c1\xc2\x9b", "c1"},  // U+009B, the C1 control sequence introducer
      {"abc\xe2\x80\xae"
       "def",
       "abcdef"},  // U+202E right-to-left override
      {"iso\xe2\x81\xa6"
       "late\xe2\x81\xa9",
       "isolate"},  // U+2066 and U+2069
      {"caf\xc3\xa9"
       " \xf0\x9f\x98\x80",
       "caf\xc3\xa9"
       " \xf0\x9f\x98\x80"},
      {"bad\xff"
       " utf8",
       "bad\xef\xbf\xbd"
       " utf8"},
      {"para\xe2\x80\xa9"
       "graph",
       "para graph"},  // U+2029
  };
  for (const auto& c : cases) EXPECT_EQ(clean_peer_text(c.input), c.expected) << c.input;
}

TEST(PeerTextTest, LongTextIsCutOnACharacterBoundary) {
  EXPECT_EQ(clean_peer_text(std::string(10000, 'x')), std::string(kMaxPeerTextBytes, 'x'));
  // 255 ASCII bytes then a two-byte character: the character does not fit and goes whole.
  const std::string text = std::string(kMaxPeerTextBytes - 1, 'a') + "\xc3\xa9" + "tail";
  EXPECT_EQ(clean_peer_text(text), std::string(kMaxPeerTextBytes - 1, 'a'));
  EXPECT_EQ(clean_peer_text(std::string(5000, 'y'), 1024).size(), 1024u);
}

}  // namespace
}  // namespace vhb::session
