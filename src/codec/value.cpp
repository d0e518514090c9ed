/*
 * Words the errors for a value of the wrong kind. ValueReader's methods pair what was found,
 * phrased by describe, with what was expected, and hand both to invalid_type or invalid_value.
 * Numbers get their own formatting on the way, and text is quoted with debug_quoted, so control
 * characters and broken bytes show as escapes.
 */
#include "codec/value.hpp"

#include <fmt/format.h>

#include <cmath>

#include "codec/text.hpp"

namespace vhb::codec {

std::string integer_text(const Item& item) {
  // A negative integer is stored as its distance below -1, so uint 4 means -5. For the largest
  // uint, adding 1 would wrap to 0 and print "-0", so that value is spelled out.
  if (item.kind == ItemKind::negative_int) {
    // -1 - uint, which may lie below the smallest int64
    if (item.uint == UINT64_MAX) return "-18446744073709551616";
    return fmt::format("-{}", item.uint + 1);
  }
  return fmt::format("{}", item.uint);
}

namespace {
// A floating-point number as a decimal with at least one fraction digit.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", v);
  const auto e = s.find('e');
  // Whole numbers format without a point: 3 becomes "3" and then "3.0", which tells it from an
  // integer in a message.
  if (e == std::string::npos) {
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  // Write exponents out: 1.8446744073709552e+19 -> 18446744073709552000.0
  const bool neg = s[0] == '-';
  std::string mant = s.substr(neg ? 1 : 0, e - (neg ? 1 : 0));
  int exp = std::stoi(s.substr(e + 1));
  std::string digits;
  int point = static_cast<int>(mant.size());
  if (auto dot = mant.find('.'); dot != std::string::npos) {
    point = static_cast<int>(dot);
    digits = mant.substr(0, dot) + mant.substr(dot + 1);
  } else {
    digits = mant;
  }
  // `point` is where the decimal point falls within `digits`, and the exponent moves it. In
  // 1.8446744073709552e+19 it goes from 1 to 20 with 17 digits, so three zeros are added. In
  // 1.5e-07 it goes to -6, giving "0.", six zeros and "15".
  point += exp;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return neg ? "-" + out : out;
}
}  // namespace

// The switch has no default; a kind without a case of its own ends as "unknown".
std::string describe(const Item& item) {
  switch (item.kind) {
    case ItemKind::unsigned_int:
    case ItemKind::negative_int: return fmt::format("integer `{}`", integer_text(item));
    case ItemKind::floating: return fmt::format("floating point `{}`", float_text(item.real));
    case ItemKind::boolean: return fmt::format("boolean `{}`", item.boolean ? "true" : "false");
    case ItemKind::null: return "null";
    case ItemKind::undefined: return "undefined";
    case ItemKind::text: return "string " + debug_quoted(item.str);
    case ItemKind::bytes: return "byte array";
    case ItemKind::array: return "sequence";
    case ItemKind::map: return "map";
  }
  return "unknown";
}

// `detail` counts in two cases only: for an integer it is the whole expected phrase, for a record
// the name after "struct". Elsewhere it is ignored.
Error ValueReader::wrong_type(const Item& item, Expect what, std::string_view detail) const {
  // The wording of JSON readers; CBOR overrides it.
  std::string expected;
  switch (what) {
    case Expect::boolean: expected = "a boolean"; break;
    case Expect::integer: expected = std::string(detail); break;
    case Expect::floating: expected = "f64"; break;
    case Expect::string: expected = "a string"; break;
    case Expect::bytes: expected = "a byte array"; break;
    case Expect::sequence: expected = "a sequence"; break;
    case Expect::map: expected = "a map"; break;
    case Expect::record: expected = fmt::format("struct {}", detail); break;
    case Expect::enumeration: expected = "an enum"; break;
    case Expect::unit: expected = "unit"; break;
    case Expect::key: expected = "a string key"; break;
    case Expect::character: expected = "a character"; break;
    case Expect::path: expected = "path string"; break;
  }
  return invalid_type(describe(item), expected);
}

// Reports an invalid value, not an invalid type: an integer was found where one was wanted, but
// its sign does not fit.
Error ValueReader::negative_for_unsigned(const Item& item, std::string_view expected) const {
  return invalid_value(describe(item), expected);
}

}  // namespace vhb::codec
