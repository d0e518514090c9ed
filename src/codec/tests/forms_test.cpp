// Member forms beyond the plain scalars: enumerations in their object form
// and with a fallback, characters, machine words, paths, arrays that end
// early, and marks on a parsed tree.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "codec/api.hpp"
#include "codec/path.hpp"

namespace vhb::codec::forms_test {

enum class Key : std::uint8_t { up, down, other };
constexpr auto codec_enum(tag<Key>) {
  return enumeration<Key>("Key", variant(Key::up, "up", "Up"), variant(Key::down, "down", "Down"),
                          variant(Key::other, "other", "Other"));
}

// The same enumeration in four places: strict, lenient, lenient and optional, and as list
// elements. The defaults let a case name only the member it is about.
struct Pick {
  Key plain = Key::up;
  Key lenient = Key::up;  // {"name": {}} too, and any other name is `other`
  std::optional<Key> maybe;
  std::vector<Key> many;
  bool operator==(const Pick&) const = default;
};
// The fallback 2 is a position in the variant list of codec_enum above, counted from 0, so it
// means `other`; reordering that list changes what unknown names read as. `maybe` has no
// default_if_missing and may still be absent, because a missing optional reads as none.
constexpr auto codec_record(tag<Pick>) {
  using Lenient = EnumCodec<Key, EnumForms{.empty_object_as_unit = true, .fallback = 2}>;
  return record<Pick>("Pick", field("plain", &Pick::plain, {.default_if_missing = true}),
                      field<Lenient>("lenient", &Pick::lenient, {.default_if_missing = true}),
                      field<OptionalOf<Lenient>>("maybe", &Pick::maybe),
                      field<ListOf<Lenient>>("many", &Pick::many, {.default_if_missing = true}));
}

struct Case {
  std::string json;
  std::string outcome;  // the refusal, or "" when it reads
};

// The JSON library parses first and the codec then walks the tree, so refusals made here carry no
// line or column.
Result<Pick> pick_from_tree(const std::string& json) { return from_json_value<Pick>(nlohmann::json::parse(json)); }

// Reads each case's JSON as a parsed tree into T and checks its outcome.
template <class T>
void expect_tree_outcomes(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto r = from_json_value<T>(nlohmann::json::parse(c.json));
    if (c.outcome.empty()) {
      // gtest evaluates the streamed text only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(r) << c.json << ": " << r.error().message;
    } else {
      // A fatal failure returns from this helper alone: the remaining cases are skipped, but the
      // calling test goes on.
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error().message, c.outcome) << c.json;
    }
  }
}

// With a tree the number of members is known before any is read. {"down": 1, "up": null} is
// therefore refused for its two members although the 1 is wrong as well, and {"bogus": 1} for its
// name before its value. The lenient form takes an empty object as the unit value, but not {"x":
// 1}.
TEST(EnumForms, OneMemberObjectIsCountedThenNamedThenValued) {
  const std::vector<Case> cases = {
      {R"({"plain": "down"})", ""},
      {R"({"plain": {"down": null}})", ""},
      {R"({"plain": {"down": {}}})", "invalid type: map, expected unit"},
      {R"({"plain": {"down": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"plain": {"bogus": 1}})", "unknown variant `bogus`, expected one of `up`, `down`, `other`"},
      {R"({"plain": {"down": 1, "up": null}})", "invalid value: map, expected map with a single key"},
      {R"({"plain": {}})", "invalid value: map, expected map with a single key"},
      {R"({"plain": 1})", "invalid type: integer `1`, expected string or map"},
      {R"({"plain": null})", "invalid type: null, expected string or map"},
      {R"({"lenient": {"down": {}}})", ""},
      {R"({"lenient": {"down": {"x": 1}}})", "invalid type: map, expected unit"},
      {R"({"lenient": "sideways"})", ""},
      {R"({"maybe": null, "many": ["up", {"sideways": {}}]})", ""},
  };
  expect_tree_outcomes<Pick>(cases);
  // The fallback applies inside the object form too: {"x": {}} reads as `other`.
  EXPECT_EQ(pick_from_tree(R"({"lenient": "sideways", "many": ["down", {"x": {}}]})")->many,
            (std::vector<Key>{Key::down, Key::other}));
  EXPECT_EQ(pick_from_tree(R"({"plain": {"down": null}})")->plain, Key::down);
}

// The same two inputs give the count error when read from a tree. The messages are cut to the
// length of the expected text, which drops what the text reader adds behind it.
TEST(EnumForms, TextReadsNameBeforeValue) {
  // JSON text is read member by member: the name is judged first, the count last.
  EXPECT_EQ(from_json<Pick>(R"({"plain": {"bogus": 1, "up": null}})").error().message.substr(0, 25),
            "unknown variant `bogus`, ");
  // `down` is a known name, so its value 1 is judged next, before the second member is seen.
  EXPECT_EQ(from_json<Pick>(R"({"plain": {"down": 1, "up": null}})").error().message.substr(0, 40),
            "invalid type: integer `1`, expected unit");
}

struct Glyph {
  char32_t ch = U'a';
  std::uint64_t count = 0;
  bool operator==(const Glyph&) const = default;
};
// `count` is an ordinary std::uint64_t; naming UsizeCodec makes its refusals say usize.
constexpr auto codec_record(tag<Glyph>) {
  return record<Glyph>("Glyph", field("ch", &Glyph::ch), field<UsizeCodec>("count", &Glyph::count));
}

// A character is counted in code points, not bytes: "é" is accepted although it takes two bytes in
// UTF-8, while "ab" and the empty string are refused. The first case also holds the largest 64-bit
// count, 2^64 - 1.
TEST(ScalarForms, CharacterIsOneScalarValueAndUsizeIsNamed) {
  const std::vector<Case> cases = {
      {R"({"ch": "é", "count": 18446744073709551615})", ""},
      {R"({"ch": "ab", "count": 0})", "invalid value: string \"ab\", expected a character"},
      {R"({"ch": "", "count": 0})", "invalid value: string \"\", expected a character"},
      {R"({"ch": 5, "count": 0})", "invalid type: integer `5`, expected a character"},
      {R"({"ch": "x", "count": -1})", "invalid value: integer `-1`, expected usize"},
      {R"({"ch": "x", "count": 1.5})", "invalid type: floating point `1.5`, expected usize"},
  };
  expect_tree_outcomes<Glyph>(cases);
  // U+1F600 lies beyond 16 bits and takes four bytes in UTF-8, F0 9F 98 80, so it exercises the
  // longest encoding in the tree and in CBOR.
  const Glyph g{U'\U0001F600', 3};
  nlohmann::json tree;
  ASSERT_TRUE(to_json_value(g, tree));
  EXPECT_EQ(tree.dump(), "{\"ch\":\"\xF0\x9F\x98\x80\",\"count\":3}");
  EXPECT_EQ(*from_json_value<Glyph>(tree), g);
  EXPECT_EQ(*from_cbor<Glyph>(to_cbor(g)), g);
}

struct Folder {
  std::string name;
  std::filesystem::path path;
  bool operator==(const Folder&) const = default;
};
constexpr auto codec_record(tag<Folder>) {
  return record<Folder>("Folder", RecordOptions{.positional = true}, field("name", &Folder::name),
                        field("path", &Folder::path));
}

// The bad path comes second, so the first folder has already been handled when the write fails.
// The tree starts as a string: finding null afterwards shows that neither the old value nor a
// half-filled array is left behind.
TEST(PathForm, WritesOnlyUtf8AndDropsThePartialTree) {
  std::vector<Folder> folders = {{"Docs", "/home/a/Docs"}, {"Bad", std::filesystem::path("/tmp/\xFF")}};
  nlohmann::json tree = "untouched";
  auto written = to_json_value(folders, tree);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "path contains invalid UTF-8 characters");
  EXPECT_TRUE(tree.is_null());
  folders.pop_back();
  ASSERT_TRUE(to_json_value(folders, tree));
  // The positional option concerns reading; the record is still written as an object with field
  // names.
  EXPECT_EQ(tree.dump(), R"([{"name":"Docs","path":"/home/a/Docs"}])");
  EXPECT_EQ(from_json_value<Folder>(nlohmann::json::parse(R"({"name": "a", "path": 7})")).error().message,
            "invalid type: integer `7`, expected path string");
}

// Positions 0, 1 and 3 have no default.
struct Spaced {
  std::string a;
  std::string b;
  std::optional<std::string> c;
  std::uint64_t d = 0;
  bool e = false;
  bool operator==(const Spaced&) const = default;
};
constexpr auto codec_record(tag<Spaced>) {
  return record<Spaced>("Spaced", RecordOptions{.positional = true}, field("a", &Spaced::a), field("b", &Spaced::b),
                        field("c", &Spaced::c, {.default_if_missing = true}), field("d", &Spaced::d),
                        field("e", &Spaced::e, {.default_if_missing = true}));
}
// With a single field the refusal has to say "1 element", not "elements".
struct Single {
  std::string only;
};
constexpr auto codec_record(tag<Single>) {
  return record<Single>("Single", RecordOptions{.positional = true}, field("only", &Single::only));
}

// The length in the message is the position where reading had to stop, not always the length of
// the array. For ["a", "b"] position 2 is filled from its default, position 3 has none, and so the
// text says 3. Four elements are enough, since `e` has a default. Surplus elements are reported
// with the full length, 7.
TEST(PositionalForm, AShortArrayNamesThePositionOfTheFirstFieldWithoutDefault) {
  const std::vector<Case> cases = {
      {R"([])", "invalid length 0, expected struct Spaced with 5 elements"},
      {R"(["a"])", "invalid length 1, expected struct Spaced with 5 elements"},
      {R"(["a", "b"])", "invalid length 3, expected struct Spaced with 5 elements"},
      {R"(["a", "b", "c"])", "invalid length 3, expected struct Spaced with 5 elements"},
      {R"(["a", "b", null, 4])", ""},
      {R"(["a", "b", null, 4, true])", ""},
      {R"(["a", "b", null, 4, true, 6, 7])", "invalid length 7, expected fewer elements in array"},
  };
  expect_tree_outcomes<Spaced>(cases);
  EXPECT_EQ(from_json_value<Single>(nlohmann::json::array()).error().message,
            "invalid length 0, expected struct Single with 1 element");
}

TEST(TreeMarks, ResetReturnsAfterTheMarkedContainerWasLeft) {
  const auto tree = nlohmann::json::parse(R"([{"a": 1, "b": [2, 3]}, 4])");
  JsonValueReader r(tree);
  ASSERT_EQ(r.next()->kind, ItemKind::array);
  ASSERT_TRUE(*r.has_next());
  ASSERT_EQ(r.next()->kind, ItemKind::map);
  // Taken just inside the map, before its first key, so that going back to it has to restore the
  // map as the current container as well as the place in it.
  const Mark inside = r.mark();
  // Read the map to its end, leaving it.
  std::vector<std::string> seen;
  for (int pass = 0; pass < 2; ++pass) {
    // The has_next that answers false is also what leaves the map. In the body, next() takes the
    // key and skip() its value, including the whole array under "b".
    while (*r.has_next()) {
      seen.emplace_back(r.next()->str);
      ASSERT_TRUE(r.skip());
    }
    // Only the first pass goes back. After the second the reader has left the map again and must
    // find the outer array where it was.
    if (pass == 0) r.reset(inside);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "a", "b"}));
  // The array goes on after the map.
  ASSERT_TRUE(*r.has_next());
  EXPECT_EQ(r.next()->uint, 4U);
  EXPECT_FALSE(*r.has_next());
  // A mark before the root reads it all again.
  const Mark none{};
  r.reset(none);
  EXPECT_EQ(r.next()->kind, ItemKind::array);
}

TEST(TreeMarks, OptionalsAtEveryDepthReadAsTheTextReaderReadsThem) {
  // Marks between a key and its value, before an array element, at the root.
  const std::string json = R"([[{"maybe": null, "many": ["up"]}, {"maybe": {"down": null}}], [], [{}]])";
  auto tree = from_json_value<std::vector<std::vector<Pick>>>(nlohmann::json::parse(json));
  // The text reader serves as the reference: a mark restored to the wrong place in the tree would
  // make the two results differ.
  auto text = from_json<std::vector<std::vector<Pick>>>(json);
  ASSERT_TRUE(tree) << tree.error().message;
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*tree, *text);
  // The null inside {"down": null} is the value of a unit variant and does not make the optional
  // empty.
  EXPECT_EQ((*tree)[0][1].maybe, std::optional<Key>(Key::down));
  auto opt = from_json_value<std::optional<std::vector<std::optional<Key>>>>(nlohmann::json::parse(R"([null, "up"])"));
  ASSERT_TRUE(opt);
  // The first star opens the Result, the second the optional at the root.
  EXPECT_EQ(**opt, (std::vector<std::optional<Key>>{std::nullopt, Key::up}));
}

}  // namespace vhb::codec::forms_test
