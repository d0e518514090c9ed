/*
 * Compares tables of raw names with the exact results of sanitize_file_name. A name either comes
 * back cleaned or is refused with an error that carries it unchanged, so each loop asserts which
 * of the two happened before it reads the value or the error. Cleaning may also shorten a name,
 * and that limit counts bytes, not characters.
 */
#include "transfer/file_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vhb::transfer {
namespace {

struct Case {
  std::string name;
  std::string expected;
};

TEST(SanitizeFileNameTest, CleansNames) {
  // Dropping and replacing differ: U+200B vanishes, while a tab becomes "_". The joiners U+200C
  // and U+200D stay. A name with nothing left, such as "...", becomes "_".
  const std::vector<Case> cases = {
      {"report.pdf", "report.pdf"},
      {"a*b?.txt", "a_b_.txt"},
      {"q\"<x>|y:z", "q__x__y_z"},
      {"tab\there\x01", "tab_here_"},
      {"a\u200Bb\u00ADc\uFEFFd", "abcd"},
      {"a\u200Cb\u200Dc", "a\u200Cb\u200Dc"},
      {"name. . ", "name"},
      {"  \u3000lead", "lead"},
      {"...", "_"},
      {"\u200B", "_"},
      {"1:x", "1_x"},
      {"con.txt", "_con.txt"},
      {"COM1", "_COM1"},
      {"nul", "_nul"},
      {"Aux.tar.gz", "_Aux.tar.gz"},
      {"lpt9.log", "_lpt9.log"},
      {"COM0", "COM0"},
      {"LPT0", "LPT0"},
      {"COM10", "COM10"},
      {"console", "console"},
  };
  for (const auto& c : cases) {
    const auto got = sanitize_file_name(c.name);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

TEST(SanitizeFileNameTest, RefusesTraversalAndDrivePrefixesUnchanged) {
  for (const std::string name : {"", ".", "..", "a/b", "a\\b", "C:x", "c:", "z:\\evil"}) {
    const auto got = sanitize_file_name(name);
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().kind(), UnsafePath::Kind::Traversal);
    EXPECT_EQ(got.error().component(), name);
  }
  EXPECT_EQ(sanitize_file_name("..").error().display(), "path traversal attempt: \"..\"");
}

TEST(SanitizeFileNameTest, ShortensToTwoHundredBytesKeepingShortExtensions) {
  std::string e_acute;
  std::string euro;
  for (int i = 0; i < 150; ++i) e_acute += "\u00E9";
  for (int i = 0; i < 100; ++i) euro += "\u20AC";
  // Each cut result fits in 200 bytes: 196 + 4 for ".txt", or 190 + 1 + 9 when the extension
  // itself is cut. The euro sign takes three bytes, so 66 of them make 198; a cut at 200 would
  // split the next one.
  const std::vector<Case> cases = {
      {std::string(250, 'a') + ".txt", std::string(196, 'a') + ".txt"},
      {std::string(190, 'a') + "." + std::string(20, 'b'), std::string(190, 'a') + "." + std::string(9, 'b')},
      {"." + std::string(250, 'a'), "." + std::string(199, 'a')},
      {e_acute, e_acute.substr(0, 200)},
      {e_acute + ".txt", e_acute.substr(0, 196) + ".txt"},
      {euro, euro.substr(0, 198)},
      {std::string(200, 'x'), std::string(200, 'x')},
  };
  for (const auto& c : cases) {
    const auto got = sanitize_file_name(c.name);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.expected) << c.name.size();
    EXPECT_LE(got->size(), kMaxFileNameBytes);
  }
}

}  // namespace
}  // namespace vhb::transfer
