// The CBOR reader and writer against RFC 8949 Appendix A and hand-made edge cases.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "codec/cbor_reader.hpp"
#include "codec/cbor_writer.hpp"
#include "testing/paths.hpp"
#include "testing/hex.hpp"

namespace vhb::codec {
namespace {

// Spells a double for both sides of the comparison: diag uses it on what the reader returns,
// diag_json on the vectors' JSON numbers, so the way fmt prints a finite value cannot make them
// differ. NaN and the infinities get the names used in the vectors' `diagnostic` entries.
std::string number(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  return fmt::format("{}", d);
}

// One item and everything inside it, in a small diagnostic notation.
Result<std::string> diag(ValueReader& r) {
  // One call consumes one whole item, so a container's loop can call diag again and find the
  // reader at the next element. An error at any depth is passed up as it is, and the text built so
  // far is dropped.
  auto item = r.next();
  if (!item) return item.error();
  switch (item->kind) {
    case ItemKind::unsigned_int:
    // Both signs go through integer_text because a CBOR negative reaches -2^64, beyond
    // std::int64_t: 3bffffffffffffffff prints as -18446744073709551616.
    case ItemKind::negative_int: return integer_text(*item);
    case ItemKind::floating: return number(item->real);
    case ItemKind::boolean: return std::string(item->boolean ? "true" : "false");
    case ItemKind::null: return std::string("null");
    case ItemKind::undefined: return std::string("undefined");
    // Quoted and escaped by the JSON library, because diag_json prints the expected strings the
    // same way.
    case ItemKind::text: return nlohmann::json(std::string(item->str)).dump();
    case ItemKind::bytes:
      return "h'" +
             testing::to_hex(std::span(reinterpret_cast<const std::uint8_t*>(item->str.data()), item->str.size())) +
             "'";
    case ItemKind::array:
    case ItemKind::map: {
      const bool is_map = item->kind == ItemKind::map;
      std::string out = is_map ? "{" : "[";
      bool first = true;
      for (;;) {
        // A failed result means malformed input, a false value the end of the container. The loop
        // relies on this answer and not on a count, so definite and indefinite containers print
        // alike.
        auto more = r.has_next();
        if (!more) return more.error();
        if (!*more) break;
        if (!first) out += ", ";
        first = false;
        auto a = diag(r);
        if (!a) return a;
        out += *a;
        // has_next is asked once per pair, before the key; the value is then read without asking.
        if (is_map) {
          auto b = diag(r);
          if (!b) return b;
          out += ": " + *b;
        }
      }
      return out + (is_map ? "}" : "]");
    }
  }
  // Reached only by a kind the switch does not list, since the cases above all return.
  return Error::text("?");
}

// Builds the expected text from a vector's JSON value. Brackets, ", " and ": " must stay exactly
// as in diag, because the two strings are compared whole.
std::string diag_json(const nlohmann::json& j) {
  if (j.is_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < j.size(); ++i) out += (i ? ", " : "") + diag_json(j[i]);
    return out + "]";
  }
  if (j.is_object()) {
    std::string out = "{";
    bool first = true;
    // The library's objects iterate in sorted key order, while diag keeps the order of the input.
    // The vector with "Fun" before "Amt" would come out reversed here, so the reader test lists
    // its text by hand.
    for (auto& [k, v] : j.items()) {
      out += (first ? "" : ", ") + nlohmann::json(k).dump() + ": " + diag_json(v);
      first = false;
    }
    return out + "}";
  }
  // Floats go through number() and not dump(), which would write 1.0 with its ".0" whatever fmt
  // does.
  if (j.is_number_float()) return number(j.get<double>());
  return j.dump();
}

TEST(CborAppendixA, ReaderDecodesEveryExampleItIsMeantToAccept) {
  std::ifstream f(testing::testdata_dir() / "cbor-rfc8949-appendix-a.json");
  ASSERT_TRUE(f) << "test vectors missing";
  auto vectors = nlohmann::json::parse(f);
  // Examples whose expected reading is not their JSON value: numbers beyond 64
  // bits (refused), tags (skipped), simple values (no record reads one) and
  // maps with integer keys (printed with their keys as they are).
  const std::map<std::string, std::string> special = {
      {"c249010000000000000000", "error: integer too large"},
      {"c349010000000000000000", "error: integer too large"},
      {"3bffffffffffffffff", "-18446744073709551616"},
      {"1bffffffffffffffff", "18446744073709551615"},
      {"f0", "error: invalid type: simple value `16`"},
      {"f818", "error: invalid type: simple value `24`"},
      {"f8ff", "error: invalid type: simple value `255`"},
      {"f7", "undefined"},
      {"c074323031332d30332d32315432303a30343a30305a", "\"2013-03-21T20:04:00Z\""},
      {"c11a514b67b0", "1363896240"},
      {"c1fb41d452d9ec200000", "1363896240.5"},
      {"d74401020304", "h'01020304'"},
      {"d818456449455446", "h'6449455446'"},
      {"d82076687474703a2f2f7777772e6578616d706c652e636f6d", "\"http://www.example.com\""},
      {"40", "h''"},
      {"4401020304", "h'01020304'"},
      {"a201020304", "{1: 2, 3: 4}"},
      {"5f42010243030405ff", "h'0102030405'"},
      {"bf6346756ef563416d7421ff", "{\"Fun\": true, \"Amt\": -2}"},
  };
  int checked = 0;
  for (const auto& v : vectors) {
    const std::string hex = v["hex"];
    std::string want;
    // The table is consulted before `decoded`, because an entry there replaces the JSON value the
    // vector may also carry.
    if (auto it = special.find(hex); it != special.end()) {
      want = it->second;
    } else if (v.contains("decoded")) {
      want = diag_json(v["decoded"]);
    } else {
      want = v["diagnostic"];  // Infinity, NaN, -Infinity
    }
    auto bytes = testing::from_hex(hex);
    CborReader r(bytes);
    auto got = diag(r);
    // A refusal becomes text with an "error: " prefix, so that accepted and refused vectors share
    // one table and one comparison.
    std::string shown = got ? *got : "error: " + got.error().message;
    EXPECT_EQ(shown, want) << "CBOR " << hex;
    // The end position is checked only after a successful read; a refused item may leave the
    // reader anywhere.
    if (got) {
      EXPECT_EQ(r.offset(), bytes.size()) << "CBOR " << hex << " not read whole";
    }
    ++checked;
  }
  // Pins the size of the vector file: a shortened or empty list would otherwise pass with little
  // or nothing compared.
  EXPECT_EQ(checked, 82);
}

TEST(CborAppendixA, WriterProducesTheShortestForms) {
  std::ifstream f(testing::testdata_dir() / "cbor-rfc8949-appendix-a.json");
  auto vectors = nlohmann::json::parse(f);
  int checked = 0;
  for (const auto& v : vectors) {
    const std::string hex = v["hex"];
    // A vector not marked as round-tripping has an encoding the writer is not expected to
    // reproduce, such as a longer head than needed.
    if (!v.value("roundtrip", false) || !v.contains("decoded")) continue;
    const auto& d = v["decoded"];
    std::vector<std::uint8_t> out;
    CborWriter w(out);
    // Unsigned has to be tested first, because is_number_integer is true for unsigned numbers too,
    // and reading one above 9223372036854775807 as std::int64_t would not keep its value.
    if (d.is_number_unsigned()) {
      w.uint(d.get<std::uint64_t>());
    } else if (d.is_number_integer()) {
      w.sint(d.get<std::int64_t>());
    } else if (d.is_string()) {
      w.text(d.get<std::string>());
    } else if (d.is_number_float() && (hex.starts_with("f9") || hex.starts_with("fa") || hex.starts_with("fb"))) {
      // The hex prefix matters: the JSON library also parses integers beyond 64 bits as floating
      // numbers, so 3bffffffffffffffff would land here although its encoding is no float. The
      // heads f9, fa and fb are the half, single and double.
      w.real(d.get<double>());
    } else {
      // Containers, booleans and null are passed over and not counted.
      continue;
    }
    EXPECT_EQ(testing::to_hex(out), hex);
    ++checked;
  }
  EXPECT_GE(checked, 20);
  // Heads at each width boundary.
  const std::vector<std::pair<std::uint64_t, std::string>> heads = {{23, "17"},
                                                                    {24, "1818"},
                                                                    {255, "18ff"},
                                                                    {256, "190100"},
                                                                    {65535, "19ffff"},
                                                                    {65536, "1a00010000"},
                                                                    {4294967295u, "1affffffff"},
                                                                    {4294967296ull, "1b0000000100000000"}};
  // Values up to 23 sit in the head byte itself (23 is 17 in hex). After that 18, 19, 1a and 1b
  // announce 1, 2, 4 or 8 bytes, so 255 is 18 ff and 256 moves on to 19 01 00.
  for (auto& [n, hex] : heads) {
    std::vector<std::uint8_t> out;
    CborWriter(out).uint(n);
    EXPECT_EQ(testing::to_hex(out), hex) << n;
  }
}

TEST(CborWriter, FloatsTakeTheShortestWidthThatHoldsThemExactly) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "f90000"},
      {-0.0, "f98000"},
      {1.5, "f93e00"},
      {65504.0, "f97bff"},      // the largest half
      {65505.0, "fa477fe100"},  // one past it needs a single
      {0x1p-14, "f90400"},      // the smallest normal half
      {0x1p-24, "f90001"},      // the smallest subnormal half
      {-0x3p-24, "f98003"},
      {0x1p-25, "fa33000000"},           // below the halves: a single
      {0x1p-149, "fa00000001"},          // the smallest subnormal single
      {0x1p-150, "fb3690000000000000"},  // below the singles: a double
      {1.0 + 0x1p-10, "f93c01"},
      {1.0 + 0x1p-11, "fa3f801000"},  // one bit too many for a half
      {1.0 + 0x1p-23, "fa3f800001"},
      {1.0 + 0x1p-24, "fb3ff0000010000000"},  // one bit too many for a single
      {3.4028234663852886e38, "fa7f7fffff"},  // the largest single
      {0.1, "fb3fb999999999999a"},
      {static_cast<double>(0.1f), "fa3dcccccd"},
      {INFINITY, "f97c00"},
      {-INFINITY, "f9fc00"},
      {NAN, "f97e00"},
      {std::bit_cast<double>(std::uint64_t{0xFFF8000000000001}), "f97e00"},  // any NaN is the one NaN
  };
  for (const auto& [value, hex] : cases) {
    std::vector<std::uint8_t> out;
    // The width depends on whether the value survives exactly, not on its size alone. 1 + 2^-10
    // fits the ten fraction bits of a half (3c01); 1 + 2^-11 needs an eleventh and becomes the
    // single 3f801000.
    CborWriter(out).real(value);
    EXPECT_EQ(testing::to_hex(out), hex) << value;
    CborReader r(out);
    auto item = r.next();
    ASSERT_TRUE(item) << hex;
    ASSERT_EQ(item->kind, ItemKind::floating);
    // The sign and payload of a NaN are not kept by the writer, so only NaN-ness can be compared
    // after the round trip.
    if (std::isnan(value)) {
      EXPECT_TRUE(std::isnan(item->real));
    } else {
      // Compared as bits because -0.0 == 0.0 holds, which would hide a lost sign.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(item->real), std::bit_cast<std::uint64_t>(value)) << hex;
    }
  }
}

TEST(CborWriter, AnEmptyTrailingByteStringBecomesTheHeadOfALongerOne) {
  // The sizes lie on both sides of the points where the head grows. For 24 the final 40 has to
  // become 58 18, for 256 it becomes 59 01 00; for 0 it stays 40 and the call still succeeds.
  for (const std::size_t size : {0, 1, 23, 24, 255, 256, 65535, 65536, 1 << 20}) {
    std::vector<std::uint8_t> head, whole;
    CborWriter h(head), w(whole);
    const std::vector<std::uint8_t> bytes(size, 0x11);
    h.begin_map(1);
    h.key("data");
    h.bytes({});
    w.begin_map(1);
    w.key("data");
    w.bytes(bytes);
    // Only the head is rewritten; the caller appends the content itself, and must append exactly
    // `size` bytes for the result to be well formed.
    ASSERT_TRUE(extend_trailing_bytes(head, size));
    head.insert(head.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(head, whole) << size;
  }
  // Anything else is left as it is.
  for (std::vector<std::uint8_t> other :
       {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0x41, 0x00}, std::vector<std::uint8_t>{0x60}}) {
    // The three inputs are an empty buffer, a byte string that already has content, and an empty
    // text string (60), which differs from an empty byte string only in its major type.
    const auto before = other;
    EXPECT_FALSE(extend_trailing_bytes(other, 5));
    EXPECT_EQ(other, before);
  }
}

TEST(CborReader, RefusesMalformedInputAndDeepNesting) {
  struct Case {
    std::string hex, error;
  };
  const std::vector<Case> cases = {
      {"", "unexpected end of input"},
      {"19 01", "unexpected end of input"},
      {"62 61", "unexpected end of input"},
      {"1c", "syntax error at offset 1"},
      {"ff", "syntax error at offset 0"},
      {"62 c3 28", "syntax error at offset 1"},     // invalid UTF-8
      {"7f 41 61 ff", "syntax error at offset 1"},  // byte chunk in a text string
      {"82 01", "unexpected end of input"},
  };
  for (auto& c : cases) {
    std::string hex;
    // The spaces in the table are for the eye; from_hex is given the digits alone.
    for (char ch : c.hex)
      if (ch != ' ') hex += ch;
    auto bytes = testing::from_hex(hex);
    CborReader r(bytes);
    auto got = diag(r);
    ASSERT_FALSE(got) << c.hex;
    EXPECT_EQ(got.error().message, c.error) << c.hex;
  }
  // 256 nested arrays read; 257 do not.
  for (std::size_t depth : {256u, 257u}) {
    // 81 is an array of one element, so a run of them nests. The last byte becomes 80, an empty
    // array, which closes the chain and makes exactly `depth` arrays.
    std::vector<std::uint8_t> bytes(depth, 0x81);
    bytes.back() = 0x80;
    CborReader r(bytes);
    // skip() is held to the nesting limit too, so unread content cannot nest without bound.
    auto skipped = r.skip();
    EXPECT_EQ(bool(skipped), depth == 256) << depth;
    if (!skipped) {
      EXPECT_EQ(skipped.error().message, "recursion limit exceeded");
    }
  }
}

TEST(CborReader, ReadsNothingAfterTheFirstItemAndSkipsTags) {
  auto bytes = testing::from_hex("c6c7a16161f6ff00");  // two tags, {"a": null}, then garbage
  CborReader r(bytes);
  auto got = diag(r);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "{\"a\": null}");
  // c6 c7 a1 61 61 f6 are the six bytes of the tagged map. The stray ff behind them would be a
  // syntax error if the reader looked at it.
  EXPECT_EQ(r.offset(), 6u);
}

}  // namespace
}  // namespace vhb::codec
