/*
 * Reads, writes and round-trips a record member that holds arbitrary JSON, and checks what may
 * follow a JSON value. The tests share one small record whose free-form member is a tree of the
 * JSON library, filled from text and then carried through text and CBOR. The last test uses the
 * same record and bare integers to tell trailing whitespace from trailing content.
 */
#include "codec/json_any.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "codec/api.hpp"

namespace vhb::codec {
namespace {

struct Note {
  std::string kind;
  nlohmann::json detail;
};
constexpr auto codec_record(tag<Note>) {
  return record<Note>("Note", field("kind", &Note::kind), field("detail", &Note::detail, {.default_if_missing = true}));
}

TEST(JsonAny, ReadsEveryKindAndWritesObjectsInKeyOrder) {
  auto n = from_json<Note>(R"({"kind":"k","detail":{"z":[1,-2,1.5,true,null,"s"],"a":{"b":{}}}})");
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(n->detail["z"][1].get<std::int64_t>(), -2);
  // "a" now comes before "z": the library's tree keeps its keys sorted, so the order of the input
  // is lost.
  EXPECT_EQ(to_json(*n), R"({"kind":"k","detail":{"a":{"b":{}},"z":[1,-2,1.5,true,null,"s"]}})");
  // CBOR round trip keeps the value.
  auto back = from_cbor<Note>(to_cbor(*n));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->detail, n->detail);
}

TEST(JsonAny, AbsentIsNullAndTheNestingLimitHolds) {
  auto n = from_json<Note>(R"({"kind":"k"})");
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->detail.is_null());
  std::string deep = R"({"kind":"k","detail":)" + std::string(200, '[') + std::string(200, ']') + "}";
  auto d = from_json<Note>(deep);
  ASSERT_FALSE(d);
  // The cut at 24 characters is the length of the expected words, without what the text reader
  // adds.
  EXPECT_EQ(d.error().message.substr(0, 24), "recursion limit exceeded");
}

TEST(JsonText, ContentAfterTheValueIsTrailingCharacters) {
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"{\"kind\":\"k\"} {}", "trailing characters at line 1 column 14"},
      {"{\"kind\":\"k\"}x", "trailing characters at line 1 column 13"},
      {"{\"kind\":\"k\"}\n\n  x", "trailing characters at line 3 column 3"},
  };
  // Lines and columns count from 1. {"kind":"k"} fills columns 1 to 12, so an x directly behind it
  // is at 13, and a brace after one space at 14.
  for (const auto& c : cases) {
    auto n = from_json<Note>(c.text);
    ASSERT_FALSE(n) << c.text;
    EXPECT_EQ(n.error().message, c.error);
  }
  EXPECT_TRUE(from_json<Note>("{\"kind\":\"k\"} \t\r\n "));
  EXPECT_EQ(from_json<std::uint64_t>("5x").error().message, "trailing characters at line 1 column 2");
  EXPECT_EQ(*from_json<std::uint64_t>("5 "), 5u);
}

}  // namespace
}  // namespace vhb::codec
