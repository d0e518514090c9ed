// One record description read and written in every form.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "codec/api.hpp"
#include "testing/hex.hpp"

namespace vhb::codec::test {

enum class Color : std::uint8_t { red, green, blue };
// Being numbered, this enumeration can be read from a tree by position as well as by name: 0 is
// red, 2 is blue. The order of the variants is therefore part of the format.
constexpr auto codec_enum(tag<Color>) {
  return numbered_enumeration<Color>("Color", variant(Color::red, "red", "Red"),
                                     variant(Color::green, "green", "Green"), variant(Color::blue, "blue", "Blue"));
}
enum class Side : std::uint8_t { left, right };
constexpr auto codec_enum(tag<Side>) {
  return enumeration<Side>("Side", variant(Side::left, "left", "Left"), variant(Side::right, "right", "Right"));
}

struct Inner {
  std::uint16_t min = 0;
  std::uint16_t max = 0;
  bool operator==(const Inner&) const = default;
};
constexpr auto codec_record(tag<Inner>) {
  return record<Inner>("Inner", field("min", &Inner::min), field("max", &Inner::max));
}

struct Sample {
  std::uint8_t small = 0;
  std::string name;
  Color color = Color::red;
  std::optional<std::uint64_t> seen;
  std::optional<std::string> hint;
  std::vector<Inner> ranges;
  std::map<std::string, Side> sides;
  std::vector<std::uint8_t> blob;
  bool operator==(const Sample&) const = default;
};
// The order of the fields is the order of writing and, as the record is positional, of the array
// form too. `seen` and `hint` are both optional, but only `hint` is left out when empty; `seen` is
// written as null.
constexpr auto codec_record(tag<Sample>) {
  return record<Sample>("Sample", RecordOptions{.positional = true}, field("small", &Sample::small),
                        field("name", &Sample::name), field("color", &Sample::color), field("seen", &Sample::seen),
                        field("hint", &Sample::hint, {.omit_if_none = true}), field("ranges", &Sample::ranges),
                        field("sides", &Sample::sides), field("blob", &Sample::blob, {.default_if_missing = true}));
}

// Leaves `seen` and `hint` empty to show their two treatments, and puts a quote and a newline into
// the name so that JSON has to escape them.
Sample sample() {
  Sample s;
  s.small = 7;
  s.name = "a\"b\n";
  s.color = Color::blue;
  s.ranges = {{1, 2}};
  s.sides = {{"x", Side::right}};
  s.blob = {1, 2};
  return s;
}

TEST(BorrowedBytes, ViewsADefiniteStringAndCopiesEveryOtherForm) {
  const std::vector<std::uint8_t> definite = {0x43, 1, 2, 3};
  auto viewed = from_cbor<BorrowedBytes>(definite);
  ASSERT_TRUE(viewed);
  // 43 is the head of a three-byte string, so the content starts one byte in. The view points into
  // the caller's buffer, which has to outlive it.
  EXPECT_EQ(viewed->view.data(), definite.data() + 1);
  EXPECT_EQ(viewed->view.size(), 3u);
  EXPECT_TRUE(viewed->owned.empty());

  struct Case {
    std::vector<std::uint8_t> cbor;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> copied = {
      {{0x5F, 0x41, 1, 0x42, 2, 3, 0xFF}, {1, 2, 3}},  // indefinite
      {{0x83, 1, 2, 3}, {1, 2, 3}},                    // an array of small integers
  };
  for (const auto& c : copied) {
    auto got = from_cbor<BorrowedBytes>(c.cbor);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::vector<std::uint8_t>(got->view.begin(), got->view.end()), c.bytes);
    // Content in pieces or given as numbers is not contiguous in the input, so it is gathered in
    // `owned` and the view points there.
    EXPECT_EQ(got->view.data(), got->owned.data());
    // Moving keeps the view on the same bytes.
    BorrowedBytes moved = std::move(*got);
    EXPECT_EQ(std::vector<std::uint8_t>(moved.view.begin(), moved.view.end()), c.bytes);
  }
  // JSON has no byte strings, so the bytes arrive as an array of numbers and are copied.
  auto json = from_json<BorrowedBytes>("[1,2,3]");
  ASSERT_TRUE(json);
  EXPECT_EQ(std::vector<std::uint8_t>(json->view.begin(), json->view.end()), (std::vector<std::uint8_t>{1, 2, 3}));

  // Refusals read as the vector reader's.
  for (const std::vector<std::uint8_t>& bad :
       {std::vector<std::uint8_t>{0x63, 'a', 'b', 'c'}, std::vector<std::uint8_t>{0x82, 1, 0x19, 1, 0}}) {
    // One input is a text string, the other an array whose second element is 256 (19 01 00), one
    // more than a byte holds.
    auto as_view = from_cbor<BorrowedBytes>(bad);
    auto as_vector = from_cbor<std::vector<std::uint8_t>>(bad);
    ASSERT_FALSE(as_view);
    ASSERT_FALSE(as_vector);
    EXPECT_EQ(as_view.error().message, as_vector.error().message);
  }
}

TEST(Record, CborIsWrittenInDeclarationOrderWithShortestHeads) {
  // A7 opens a map of seven entries. 65 is the head of a five-byte text, "small", followed by its
  // value 07; the colour goes out by name, as 64 and "blue". The blob ends the record as a true
  // byte string, 42 01 02, where JSON writes an array of numbers.
  auto bytes = to_cbor(sample());
  // Seven entries: "hint" is left out because it is none, "seen" is written as null.
  EXPECT_EQ(testing::to_upper_hex(bytes),
            "A7"
            "65736D616C6C07"
            "646E616D65"
            "646122620A"
            "65636F6C6F72"
            "64626C7565"
            "647365656EF6"
            "6672616E676573"
            "81A2636D696E01636D617802"
            "657369646573"
            "A161786572696768"
            "74"
            "64626C6F62"
            "420102");
  auto back = from_cbor<Sample>(bytes);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, sample());
}

TEST(Record, JsonRoundTripsPrettyAndCompact) {
  const auto s = sample();
  EXPECT_EQ(
      to_json(s),
      R"({"small":7,"name":"a\"b\n","color":"blue","seen":null,"ranges":[{"min":1,"max":2}],"sides":{"x":"right"},"blob":[1,2]})");
  // Pretty printing indents by two spaces and adds no newline at the end; the default Sample below
  // shows that empty containers stay on one line.
  EXPECT_EQ(to_json(Inner{1, 2}, true), "{\n  \"min\": 1,\n  \"max\": 2\n}");
  Sample empty;
  EXPECT_EQ(to_json(empty, true),
            "{\n  \"small\": 0,\n  \"name\": \"\",\n  \"color\": \"red\",\n  \"seen\": null,\n  \"ranges\": [],\n"
            "  \"sides\": {},\n  \"blob\": []\n}");
  auto back = from_json<Sample>(to_json(s, true));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);
}

TEST(Record, ReadsKeysInAnyOrderAndSkipsUnknownOnesAtAnyDepth) {
  // The unknown member comes first, so its nested content has to be passed completely before the
  // known keys can be found.
  auto r = from_json<Inner>(R"({"extra": {"deep": [[{"x": 1}], null]}, "max": 9, "min": 3})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (Inner{3, 9}));
  // CBOR: the same with a byte-string key and tags in front of values.
  auto bytes = std::vector<std::uint8_t>{0xA3, 0x43, 'm',  'a',  'x', 0xC1, 0x09, 0x61,
                                         'z',  0x81, 0xA0, 0x63, 'm', 'i',  'n',  0x03};
  // A3 announces three entries: the byte string "max" with a tagged 9 (C1 09), the unknown "z"
  // holding [{}], and the text key "min" with 3.
  auto c = from_cbor<Inner>(bytes);
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(*c, (Inner{3, 9}));
}

struct Refusal {
  std::string json;
  std::string error;
};

TEST(Record, RefusalTextsAreTheSameInJsonAndCbor) {
  const std::vector<Refusal> cases = {
      {R"({"min":1,"min":2,"max":3})", "duplicate field `min`"},
      {R"({"min":1})", "missing field `max`"},
      {R"({"max":1})", "missing field `min`"},
      {R"({"min":70000,"max":1})", "invalid value: integer `70000`, expected u16"},
  };
  for (const auto& c : cases) {
    auto j = from_json<Inner>(c.json);
    ASSERT_FALSE(j) << c.json;
    // Only the start is compared, because the text reader adds the line and column; the next check
    // makes sure that they are there.
    EXPECT_EQ(j.error().message.substr(0, c.error.size()), c.error) << c.json;
    EXPECT_NE(j.error().message.find(" at line 1 column "), std::string::npos) << j.error().message;
    // The same input as CBOR (written from the parsed tree, keys repeated as in the text).
    std::vector<std::uint8_t> bytes;
    // The CBOR is copied token by token from the JSON text. Going through a tree of the JSON
    // library would merge the repeated `min`, and the duplicate could no longer be refused.
    CborWriter w(bytes);
    JsonReader tokens(c.json);
    // The lambda calls itself through the std::function it captures by reference. It returns
    // nothing because FAIL can be used only in a void function.
    std::function<void()> copy = [&] {
      auto item = tokens.next();
      switch (item->kind) {
        case ItemKind::unsigned_int: w.uint(item->uint); break;
        case ItemKind::text: w.text(item->str); break;
        case ItemKind::map: {
          w.begin_map(*item->size);
          while (*tokens.has_next()) {
            // One call copies the key and one the value.
            copy();
            copy();
          }
          break;
        }
        default: FAIL();
      }
    };
    copy();
    auto b = from_cbor<Inner>(bytes);
    ASSERT_FALSE(b) << c.json;
    // CBOR messages carry no place, so here the whole text has to match.
    EXPECT_EQ(b.error().message, c.error) << c.json;
  }
}

// For a scalar the column is that of its last character: in {"min":"1" the closing quote is the
// tenth, and in {"small":1.5 the 5 is the twelfth. A container of the wrong kind is reported at
// its opening bracket. CBOR has its own wording, such as "expected map" where JSON text names the
// struct.
TEST(Record, WrongKindsAreWordedByEachForm) {
  EXPECT_EQ(from_json<Inner>(R"({"min":"1","max":2})").error().message,
            "invalid type: string \"1\", expected u16 at line 1 column 10");
  EXPECT_EQ(from_json<Inner>("[1]").error().message,
            "invalid type: sequence, expected struct Inner at line 1 column 1");
  EXPECT_EQ(from_json<Sample>(R"({"small":-1})").error().message,
            "invalid value: integer `-1`, expected u8 at line 1 column 11");
  EXPECT_EQ(from_json<Sample>(R"({"small":1.5})").error().message,
            "invalid type: floating point `1.5`, expected u8 at line 1 column 12");
  // A map of two entries in which `min` is 20, the CBOR encoding of -1.
  const std::vector<std::uint8_t> negative = {0xA2, 0x63, 'm', 'i', 'n', 0x20, 0x63, 'm', 'a', 'x', 0x01};
  EXPECT_EQ(from_cbor<Inner>(negative).error().message, "unexpected negative integer");
  const std::vector<std::uint8_t> not_a_map = {0x81, 0x01};
  EXPECT_EQ(from_cbor<Inner>(not_a_map).error().message, "invalid type: sequence, expected map");
}

// Names are matched with their case: "Red" is the variant's third argument, not the name it is
// read by. Three choices are listed after "one of", two are joined with "or". A number is refused
// in JSON text even for the numbered enumeration.
TEST(Record, EnumerationsByNameObjectAndNumber) {
  const std::vector<std::pair<std::string, std::string>> unknown = {
      {R"({"small":1,"name":"","color":"Red"})", "unknown variant `Red`, expected one of `red`, `green`, `blue`"},
      {R"({"small":1,"name":"","color":"red","seen":null,"ranges":[],"sides":{"a":"up"}})",
       "unknown variant `up`, expected `left` or `right`"},
      {R"({"small":1,"name":"","color":3})", "expected value"},
      {R"({"small":1,"name":"","color":{"green":1}})", "invalid type: integer `1`, expected unit"},
  };
  for (auto& [json, error] : unknown) {
    auto r = from_json<Sample>(json);
    ASSERT_FALSE(r) << json;
    EXPECT_EQ(r.error().message.substr(0, error.size()), error) << json;
  }
  auto obj = from_json<Sample>(R"({"small":1,"name":"","color":{"green":null},"seen":5,"ranges":[],"sides":{}})");
  ASSERT_TRUE(obj) << obj.error().message;
  EXPECT_EQ(obj->color, Color::green);
  EXPECT_EQ(obj->seen, std::optional<std::uint64_t>(5));
  // A parsed tree also gives a numbered enumeration by number; others only by name.
  auto tree = nlohmann::json::parse(R"({"small":1,"name":"n","color":2,"seen":null,"ranges":[],"sides":{}})");
  auto t = from_json_value<Sample>(tree);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->color, Color::blue);
  // There are three variants, so 3 is the first number out of range.
  tree["color"] = 3;
  EXPECT_EQ(from_json_value<Sample>(tree).error().message,
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  // The colour is made valid again, so that the refusal that follows can come only from `sides`.
  tree["color"] = "red";
  // The JSON library turns a list of pairs that start with a string into an object, so this is
  // {"a": 1}.
  tree["sides"] = {{"a", 1}};
  EXPECT_EQ(from_json_value<Sample>(tree).error().message, "invalid type: integer `1`, expected string or map");
}

// Seven of eight elements are enough because `blob`, the last field, has a default. With three the
// reader stops at `seen`: an optional may be missing from an object, but in an array its place has
// to be filled, if only with null. Nine elements are too many.
TEST(Record, PositionalFormListsFieldsInOrder) {
  auto r = from_json<Sample>(R"([7, "n", "green", null, null, [], {}])");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->color, Color::green);
  EXPECT_TRUE(r->blob.empty()) << "the last field has a default";
  EXPECT_EQ(from_json<Sample>(R"([7, "n", "green"])").error().message,
            "invalid length 3, expected struct Sample with 8 elements at line 1 column 17");
  EXPECT_FALSE(from_json<Sample>(R"([7, "n", "green", null, null, [], {}, [], 1])"));
}

// Neither optional is marked default_if_missing, yet both may be absent from an object and read as
// none.
TEST(Record, OptionalsAndDefaults) {
  auto r = from_json<Sample>(R"({"small":1,"name":"","color":"red","ranges":[],"sides":{}})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->seen);
  EXPECT_FALSE(r->hint);
  auto with = from_json<Sample>(R"({"small":1,"name":"","color":"red","hint":"h","ranges":[],"sides":{}})");
  ASSERT_TRUE(with);
  EXPECT_EQ(with->hint, std::optional<std::string>("h"));
  EXPECT_NE(to_json(*with).find("\"hint\":\"h\""), std::string::npos);
}

// Repeated keys are data here, so the last one wins; a repeated field name of a record is refused
// as a duplicate.
TEST(Record, CollectionMapKeepsTheLaterValue) {
  auto r = from_json<Sample>(R"({"small":1,"name":"","color":"red","ranges":[],"sides":{"a":"left","a":"right"}})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->sides.at("a"), Side::right);
}

TEST(Json, SyntaxErrorsCarryTheirPlace) {
  EXPECT_NE(from_json<Inner>("{\"min\": 1,\n  \"max\": }").error().message.find("at line 2"), std::string::npos);
  EXPECT_FALSE(from_json<Inner>("\xEF\xBB\xBF{\"min\":1,\"max\":2}")) << "a byte-order mark is refused";
  EXPECT_FALSE(from_json<Inner>("{\"min\":1,\"max\":2} x")) << "trailing characters are refused";
  // Whitespace is accepted on both sides of the value, unlike the byte-order mark and the stray x
  // above.
  EXPECT_TRUE(from_json<Inner>(" \t\r\n{\"min\":1,\"max\":2}\n "));
}

TEST(Json, NestingLimitCountsOnlyWhatRecordsRead) {
  // Skipped values nest as deep as they like.
  std::string deep = "{\"min\":1,\"max\":2,\"x\":" + std::string(500, '[') + std::string(500, ']') + "}";
  // The 500 arrays sit under the unknown key "x", so they are skipped and not counted. The CBOR
  // reader differs: its skip() stops at its limit.
  EXPECT_TRUE(from_json<Inner>(deep));
  std::vector<std::vector<std::vector<Inner>>> nested;
  // Three arrays are open at the deepest point, so a limit of 2 refuses the text and 3 accepts it.
  // The innermost is empty, so no Inner adds a level of its own.
  EXPECT_FALSE(from_json<decltype(nested)>("[[[]]]", JsonLimits{.max_depth = 2}));
  EXPECT_TRUE(from_json<decltype(nested)>("[[[]]]", JsonLimits{.max_depth = 3}));
}

}  // namespace vhb::codec::test
