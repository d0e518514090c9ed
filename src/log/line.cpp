/*
 * Builds the text of one event: a padded level, the target, the message and then name=value pairs.
 * All parts but the level go through one UTF-8 decoder, which the quoting test and the escaping
 * step share, so both agree on which bytes are malformed or control characters. Only field values
 * can be quoted.
 */
#include "log/line.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>

namespace vhb::log {
namespace {

// One step through the text: a UTF-8 sequence, or one byte that starts none.
struct Unit {
  std::size_t length;  // bytes consumed
  bool valid;          // a well-formed UTF-8 sequence
  // Zero when `valid` is false, so test `valid` first.
  std::uint32_t code_point;
};

// Decodes the sequence at `at`, which must be below text.size(). The bytes C3 A9 give (0x03 << 6)
// | 0x29 = 0xE9 with length 2. Every failure consumes a single byte, so callers always advance and
// pick up again at the next byte.
Unit next_unit(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {1, true, lead};
  std::size_t length = 0;
  std::uint32_t code_point = 0;
  std::uint32_t minimum = 0;
  // C0 and C1 could only start overlong forms, and leads above F4 only values past 0x10FFFF, so
  // these fall through to the invalid case.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1Fu, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0Fu, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07u, minimum = 0x10000;
  } else {
    return {1, false, 0};
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (at + length > text.size()) return {1, false, 0};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char continuation = byte(at + i);
    if ((continuation & 0xC0u) != 0x80u) return {1, false, 0};
    code_point = (code_point << 6) | (continuation & 0x3Fu);
  }
  // The minimum catches overlong forms: E0 80 80 decodes to 0, below 0x800. ED A0 80 decodes to
  // 0xD800, a surrogate, which UTF-8 does not allow.
  if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return {1, false, 0};
  }
  return {length, true, code_point};
}

bool is_control(std::uint32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) || code_point == 0x2028 ||
         code_point == 0x2029;
}

// Whether the text must be escaped or quoted to stay one unambiguous value.
bool needs_quotes(std::string_view value) {
  if (value.empty()) return true;
  for (std::size_t at = 0; at < value.size();) {
    const Unit unit = next_unit(value, at);
    if (!unit.valid || is_control(unit.code_point)) return true;
    // One byte is enough here: all bytes of a multi-byte sequence are 0x80 or above and cannot
    // equal these ASCII characters.
    const char c = value[at];
    if (c == ' ' || c == '"' || c == '=' || c == '\\') return true;
    at += unit.length;
  }
  return false;
}

// Appends `text` with control characters and non-UTF-8 bytes escaped; inside
// quotes, '"' and '\' are escaped as well.
void append_escaped(std::string& out, std::string_view text, bool quoted) {
  for (std::size_t at = 0; at < text.size();) {
    const Unit unit = next_unit(text, at);
    if (!unit.valid) {
      fmt::format_to(std::back_inserter(out), "\\x{:02X}", static_cast<unsigned char>(text[at]));
    } else if (is_control(unit.code_point)) {
      switch (unit.code_point) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", unit.code_point); break;
      }
    } else if (quoted && (text[at] == '"' || text[at] == '\\')) {
      // Only quoted text reaches this branch; in a target, message or field name, quotes and
      // backslashes stay as they are.
      out += '\\';
      out += text[at];
    } else {
      out.append(text.substr(at, unit.length));
    }
    at += unit.length;
  }
}

}  // namespace

void append_field_value(std::string& out, std::string_view value) {
  if (!needs_quotes(value)) {
    out.append(value);
    return;
  }
  out += '"';
  append_escaped(out, value, true);
  out += '"';
}

std::string format_event(Level level, std::string_view target, std::string_view message,
                         std::span<const Field> fields) {
  std::string out;
  // Only an estimate that saves reallocations; the string still grows when escapes or long values
  // need more.
  out.reserve(16 + target.size() + message.size() + fields.size() * 24);
  fmt::format_to(std::back_inserter(out), "{:>5} ", level_name(level));
  append_escaped(out, target, false);
  out += ": ";
  append_escaped(out, message, false);
  for (const Field& f : fields) {
    out += ' ';
    append_escaped(out, f.name, false);
    out += '=';
    append_field_value(out, f.value);
  }
  return out;
}

}  // namespace vhb::log
