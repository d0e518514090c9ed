/*
 * Holds two ways of parsing JSON text to the same result as the JSON library. A quick scanner
 * takes plain texts and declines the rest; the full parser has to give the library's tree or the
 * library's error either way. The tests divide the input into texts the scanner takes, valid texts
 * it declines, and malformed ones.
 */
#include "codec/json_tree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vhb::codec {
namespace {

// Throws on malformed text, so it is called only with texts that the library accepts.
nlohmann::json library_tree(std::string_view text) { return nlohmann::json::parse(text); }

// `levels` arrays, one inside the other, around a number.
std::string nested(std::size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

// Texts the quick scanner reads itself: the tree is the library's, kind by kind.
TEST(JsonTree, PlainTextsMakeTheLibrarysTree) {
  const std::vector<std::string> plain = {
      R"({"id":1,"req":{"method":"status","params":{}}})",
      R"({"id":7,"ok":{"running":true,"pid":4242,"device":"Office PC"}})",
      R"({"id":3,"err":"no such method"})",
      R"({"push":{"type":"node-event","payload":{"kind":"peer_connected","peer":"Office PC"}}})",
      " \t\r\n{ \"a\" : [ 1 , -2 , 0 , -0 , true , false , null , \"\" , [ ] , { } ] } \n",
      R"([18446744073709551615,-9223372036854775808,9223372036854775808,-9223372036854775807])",
      R"({"k":1,"k":{"later":"wins"}})",
      R"("quote \" backslash \\ slash \/ controls \b\f\n\r\t end")",
      "\"\x7f\"",
      R"({"":""})",
      "0",
      "-0",
      "true",
      "null",
      nested(32),
  };
  for (const auto& text : plain) {
    nlohmann::json quick;
    // The scanner is also called directly, because parse_json_tree gives the same tree when it
    // falls back to the library and would hide a text the scanner had begun to decline.
    ASSERT_TRUE(detail::parse_plain_json(text, quick)) << text;
    EXPECT_TRUE(detail::same_json_tree(quick, library_tree(text))) << text;
    auto tree = parse_json_tree(text);
    ASSERT_TRUE(tree) << text;
    EXPECT_TRUE(detail::same_json_tree(*tree, library_tree(text))) << text;
  }
  // Signed where the library keeps it signed, unsigned where it does not.
  nlohmann::json zeros;
  ASSERT_TRUE(detail::parse_plain_json("[0,-0]", zeros));
  EXPECT_TRUE(zeros[0].is_number_unsigned());
  // is_number_integer is true for unsigned numbers as well, so the second test is needed to show
  // that -0 is held as signed.
  EXPECT_TRUE(zeros[1].is_number_integer() && !zeros[1].is_number_unsigned());
}

// Texts it leaves to the library, which reads them as it always has.
TEST(JsonTree, OtherTextsAreTheLibrarys) {
  const std::vector<std::string> others = {
      R"({"price":1.5})",
      R"([1e3,2E-2,-0.0])",
      R"([18446744073709551616,-9223372036854775809])",
      R"({"name":"caf\u00e9","emoji":"\ud83d\ude00"})",
      "{\"name\":\"caf\xc3\xa9\"}",
      "\xef\xbb\xbf{\"bom\":true}",
      nested(33),
  };
  for (const auto& text : others) {
    nlohmann::json quick;
    // False here means that the scanner leaves the text to the library, not that the text is
    // wrong.
    EXPECT_FALSE(detail::parse_plain_json(text, quick)) << text;
    auto tree = parse_json_tree(text);
    ASSERT_TRUE(tree) << text;
    EXPECT_TRUE(detail::same_json_tree(*tree, library_tree(text))) << text;
  }
}

// Malformed texts are refused in the library's words.
TEST(JsonTree, RefusalsAreTheLibrarys) {
  // The string with a zero byte is built with its length, 6, since a plain literal would end at
  // the zero.
  const std::vector<std::string> malformed = {
      "",
      " ",
      "{",
      "}",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{a:1}",
      "01",
      "-",
      "1x",
      "1 2",
      "tru",
      "nul",
      "\"open",
      "\"tab\there\"",
      std::string("\"nul\0\"", 6),
      R"("\x")",
      R"({"id":1}{"id":2})",
      "[1]]",
  };
  for (const auto& text : malformed) {
    nlohmann::json quick;
    EXPECT_FALSE(detail::parse_plain_json(text, quick)) << text;
    auto tree = parse_json_tree(text);
    ASSERT_FALSE(tree) << text;
    std::string library_words;
    try {
      (void)nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
      library_words = e.what();
    }
    // Compared whole, so the position and wording from the library's exception have to come
    // through unchanged.
    EXPECT_EQ(tree.error().display(), library_words) << text;
  }
}

}  // namespace
}  // namespace vhb::codec
