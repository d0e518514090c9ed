// The rules every tree written for a client follows, once in the codec:
// floats that are not finite, 32-bit floats, fields left out or kept, and a
// path without a text form for each audience.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "codec/api.hpp"
#include "codec/base64_field.hpp"
#include "codec/path.hpp"

namespace vhb::codec::test {

// One field for each rule under test: a 32-bit float, a double that may be non-finite, an
// optional, paths and bytes. The defaulted comparison lets the round-trip test compare whole
// values at once, which only works with finite numbers, since NaN never equals itself.
struct Reading {
  float accuracy = 0;
  double rate = 0;
  std::optional<std::string> note;  // left out when absent
  std::vector<std::filesystem::path> paths;
  std::vector<std::uint8_t> image;
  bool operator==(const Reading&) const = default;
};
constexpr auto codec_record(tag<Reading>) {
  return record<Reading>("Reading", field("accuracy", &Reading::accuracy), field("rate", &Reading::rate),
                         field("note", &Reading::note, {.omit_if_none = true}), field("paths", &Reading::paths),
                         field<PaddedBase64Codec>("image", &Reading::image));
}

namespace {

// Folds success and failure into one string, so a test can compare either with a single EXPECT_EQ.
// A record's tree dumps with a leading "{", so the "!" prefix cannot be mistaken for output.
std::string tree_text(const Reading& r, Audience audience = Audience::client) {
  nlohmann::json out;
  auto res = to_json_value(r, out, audience);
  return res ? out.dump() : "!" + res.error().display();
}

TEST(ValueRules, TreesAndTextFollowTheSameRules) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Reading reading;
    std::string tree;
  };
  // Keys stand in alphabetical order because nlohmann::json sorts object keys. A float is widened
  // to double before printing, hence 0.10000000149011612 for 0.1F. The byte 0xFB splits into 62
  // and 48, giving "+w==".
  const Case cases[] = {
      {{0.1F, 1.5, std::nullopt, {}, {}}, R"({"accuracy":0.10000000149011612,"image":"","paths":[],"rate":1.5})"},
      {{2.1F, nan, "n", {"a/b"}, {0xFB}},
       R"({"accuracy":2.0999999046325684,"image":"+w==","note":"n","paths":["a/b"],"rate":null})"},
      {{std::numeric_limits<float>::infinity(), -inf, std::nullopt, {}, {1, 2, 3}},
       R"({"accuracy":null,"image":"AQID","paths":[],"rate":null})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tree_text(c.reading), c.tree);
    // JSON text says the same, in field order.
    EXPECT_EQ(nlohmann::json::parse(to_json(c.reading)), nlohmann::json::parse(c.tree));
  }
}

TEST(ValueRules, AFloatReadsBackAsTheSameFloatAndBase64Strictly) {
  const Reading r{2.1F, 0.25, "x", {"p"}, {0xFB, 0xFF}};
  const auto back = from_json<Reading>(to_json(r));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, r);
  // One "=" is missing after "+w". Column 47 is the closing quote of that string.
  const auto bad = from_json<Reading>(R"({"accuracy":1,"rate":1,"paths":[],"image":"+w="})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Invalid padding at line 1 column 47");
}

TEST(ValueRules, EveryKeyKeepsTheFieldsLeftOutWhenAbsent) {
  nlohmann::json out;
  ASSERT_TRUE(to_json_value<EveryKeyOf<Reading>>(Reading{}, out));
  // Has to come before the lookup: operator[] on a non-const object inserts null for a missing
  // key, so the null check alone would pass even if "note" had been left out.
  ASSERT_TRUE(out.contains("note"));
  EXPECT_TRUE(out["note"].is_null());
}

TEST(ValueRules, APathWithoutTextFailsTheWholeValueExceptInALog) {
  // The byte 0xFF occurs in no valid UTF-8, so the second path has no text form, while "ok" shows
  // that one bad element fails the whole value.
  const Reading r{0, 0, std::nullopt, {"ok", std::string("bad-\xff")}, {}};
  EXPECT_EQ(tree_text(r), "!path contains invalid UTF-8 characters");
  EXPECT_EQ(tree_text(r, Audience::record), "!path contains invalid UTF-8 characters");
  EXPECT_EQ(tree_text(r, Audience::log),
            "{\"accuracy\":0.0,\"image\":\"\",\"paths\":[\"ok\",\"bad-\xef\xbf\xbd\"],\"rate\":0.0}");
}

}  // namespace
}  // namespace vhb::codec::test
