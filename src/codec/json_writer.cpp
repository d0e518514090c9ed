/*
 * Appends JSON text to a string as values are announced one by one, without building a tree. Each
 * value and key first passes through one step that decides on a comma and, in pretty mode, a line
 * break, using a stack with one entry per open container. Calls must nest properly: each end
 * matches its begin, and inside a map a key comes before every value.
 */
#include "codec/json_writer.hpp"

#include <fmt/format.h>

#include <cmath>

namespace vhb::codec {

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\f': esc = "\\f"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\t': esc = "\\t"; break;
      default:
        // This continues the outer loop, so only characters that need escaping get past the
        // switch. Bytes of 0x80 and above are copied unchanged.
        if (c >= 0x20) continue;
    }
    out.append(s.substr(run, i - run));
    run = i + 1;
    if (esc) {
      out += esc;
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

void JsonWriter::newline() {
  out_ += '\n';
  out_.append(levels_.size() * 2, ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  auto& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  if (pretty_) newline();
}

void JsonWriter::open(char c) {
  before_value();
  out_ += c;
  levels_.push_back({});
}

void JsonWriter::close(char c) {
  const bool empty = levels_.back().empty;
  // Popped before the line break so that the bracket is indented like the line that opened it. An
  // empty container stays on one line, as [] or {}.
  levels_.pop_back();
  if (pretty_ && !empty) newline();
  out_ += c;
}

void JsonWriter::uint(std::uint64_t v) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", v);
}

void JsonWriter::sint(std::int64_t v) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", v);
}

void JsonWriter::real(double v) {
  before_value();
  if (!std::isfinite(v)) {
    out_ += "null";  // JSON has no NaN or infinity
    return;
  }
  std::string s = fmt::format("{}", v);
  // Keeps a whole number a float when read back: 1.0 formats as 1 and gets its .0 again, while
  // 1e+20 is left alone.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  out_ += s;
}

void JsonWriter::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::text(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}

void JsonWriter::bytes(std::span<const std::uint8_t> b) {
  begin_array(b.size());
  for (auto x : b) uint(x);
  end_array();
}

void JsonWriter::begin_array(std::size_t) { open('['); }
void JsonWriter::end_array() { close(']'); }
void JsonWriter::begin_map(std::size_t) { open('{'); }
void JsonWriter::end_map() { close('}'); }

void JsonWriter::key(std::string_view k) {
  before_value();
  append_json_string(out_, k);
  out_ += pretty_ ? ": " : ":";
  // Set only after before_value(), which would otherwise clear it and leave out the comma.
  after_key_ = true;
}

}  // namespace vhb::codec
