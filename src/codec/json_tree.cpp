/*
 * Turns JSON text into a tree by trying a fast recursive scanner first and handing the whole text
 * to nlohmann's parser when the scanner declines. The scanner moves one cursor through the text
 * while it fills the caller's tree in place, and a false from any step goes straight up and ends
 * the attempt. A decline therefore does not mean that the text is invalid. A separate comparison
 * tells whether two trees match in both value and kind.
 */
#include "codec/json_tree.hpp"

#include <cstdint>
#include <limits>
#include <string>

namespace vhb::codec {

namespace detail {

namespace {

// Deeper texts are the library's: the scanner recurses, and the library's
// parser does not.
constexpr int kMaxDepth = 32;

// Each reading step starts with the cursor on the first character of its piece and, on success,
// leaves it just past the last one. After a false the cursor is not put back, so the same scanner
// cannot try again.
class PlainScanner {
 public:
  explicit PlainScanner(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  bool whole(nlohmann::json& out) {
    skip_space();
    if (!value(out, 0)) return false;
    skip_space();
    return at_ == end_;
  }

 private:
  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  bool value(nlohmann::json& out, int depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': return literal("true", out, true);
      case 'f': return literal("false", out, false);
      case 'n': return literal("null", out, nullptr);
      default: return number(out);
    }
  }

  template <class V>
  bool literal(std::string_view word, nlohmann::json& out, V v) {
    // The length is compared first so that the view never reaches past the end. The character
    // after the word is left to the caller: in "truex" the word matches and the x is refused
    // there.
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
    at_ += word.size();
    out = v;
    return true;
  }

  bool object(nlohmann::json& out, int depth) {
    // The outermost container has depth 0, so 32 nested containers are accepted and a 33rd is
    // declined.
    if (depth >= kMaxDepth) return false;
    ++at_;  // '{'
    out = nlohmann::json::object();
    auto& members = *out.get_ptr<nlohmann::json::object_t*>();
    skip_space();
    if (at_ != end_ && *at_ == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      std::string key;
      if (at_ == end_ || *at_ != '"' || !string(key)) return false;
      skip_space();
      if (at_ == end_ || *at_ != ':') return false;
      ++at_;
      skip_space();
      // A repeated key keeps its last value, as the library's tree does.
      if (!value(members[std::move(key)], depth + 1)) return false;
      skip_space();
      if (at_ == end_) return false;
      if (*at_ == '}') {
        ++at_;
        return true;
      }
      if (*at_ != ',') return false;
      ++at_;
      skip_space();
    }
  }

  bool array(nlohmann::json& out, int depth) {
    if (depth >= kMaxDepth) return false;
    ++at_;  // '['
    out = nlohmann::json::array();
    auto& elements = *out.get_ptr<nlohmann::json::array_t*>();
    skip_space();
    if (at_ != end_ && *at_ == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      elements.emplace_back();
      // The reference from back() is needed only during this call, and nested arrays grow their
      // own vectors, so it stays valid.
      if (!value(elements.back(), depth + 1)) return false;
      skip_space();
      if (at_ == end_) return false;
      if (*at_ == ']') {
        ++at_;
        return true;
      }
      if (*at_ != ',') return false;
      ++at_;
      skip_space();
    }
  }

  // ASCII text with the one-character escapes; a \u escape, a control
  // character or a byte beyond ASCII is the library's.
  bool string(std::string& out) {
    ++at_;  // '"'
    // Unescaped characters are copied in runs. For a\nb the a is appended at the backslash, then
    // the newline, and a new run starts at b.
    const char* run = at_;
    for (;;) {
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        out.append(run, at_);
        ++at_;
        return true;
      }
      if (c < 0x20 || c >= 0x80) return false;
      if (c != '\\') {
        ++at_;
        continue;
      }
      out.append(run, at_);
      if (++at_ == end_) return false;
      switch (*at_) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        default: return false;
      }
      run = ++at_;
    }
  }

  // An integer, as the library keeps it: unsigned when not negative, signed
  // when negative (so "-0" is a signed zero). A fraction, an exponent or a
  // value beyond 64 bits is the library's (it makes a floating-point number).
  bool number(nlohmann::json& out) {
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
    std::uint64_t magnitude = 0;
    // A leading zero stands alone: in 01 the check after the digits finds the 1 and declines.
    if (*at_ == '0') {
      ++at_;
    } else {
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
        const auto digit = static_cast<std::uint64_t>(*at_ - '0');
        // Tested before multiplying, which could wrap. After 1844674407370955161 a digit 5 gives
        // exactly the 64-bit maximum and passes; a digit 6 lowers the limit to 1844674407370955160
        // and is declined.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
        ++at_;
      }
    }
    if (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E' || (*at_ >= '0' && *at_ <= '9'))) return false;
    if (!negative) {
      out = magnitude;
      return true;
    }
    constexpr auto kMostNegative = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (magnitude > kMostNegative) return false;
    // 9223372036854775808 does not fit in int64, so the minimum is given directly instead of by
    // negating a cast.
    out = magnitude == kMostNegative ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    return true;
  }

  const char* at_;
  const char* end_;
};

}  // namespace

bool parse_plain_json(std::string_view text, nlohmann::json& out) { return PlainScanner(text).whole(out); }

// Objects are walked in step, which works because their members are sorted by key: equal objects
// show the same key at each position. The sizes are compared first so that the second iterator
// cannot run past its end.
bool same_json_tree(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
      if (x.key() != y.key() || !same_json_tree(*x, *y)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json_tree(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace detail

Result<nlohmann::json> parse_json_tree(std::string_view text) {
  nlohmann::json tree;
  if (detail::parse_plain_json(text, tree)) return tree;
  try {
    // Starts over from the first character; what the scanner had built is dropped.
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Error::text(e.what());
  }
}

}  // namespace vhb::codec
