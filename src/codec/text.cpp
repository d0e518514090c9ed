/*
 * Checks, decodes, repairs and rewrites UTF-8 text, and formats sizes and bytes for display.
 * Strict reading goes through one decoder, utf8_sequence, which returns a length or 0, and each
 * caller decides what a 0 means: refuse, replace, escape or stop. The filters and the lower-casing
 * decode to code points first and encode the result again, so broken input comes out of them as
 * U+FFFD. The cutting and trimming functions return views into the caller's text, which must
 * outlive them. The only shared state is a locale handle, created on first use.
 */
#include "codec/text.hpp"

#include <fmt/format.h>
#include <locale.h>
#include <wctype.h>

#include <array>
#include <cstdint>

namespace vhb::codec {

namespace {

// Decodes one UTF-8 sequence at s[i]; gives its length, or 0 when invalid.
// By shape alone, any value of the sequence's bits is taken.
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t& cp, bool by_shape = false) {
  // Reads s[i] unchecked, so i must be below s.size(). A result of 0 may leave cp unset or half
  // built; callers look at the length first.
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  // The lead byte's high bits give the length and its low bits start the value. For C3 A9, 0xC3 &
  // 0x1F is 3, and (3 << 6) | 0x29 is 0xE9. `min` is the smallest value that needs this length.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past the Unicode range. C0 AF decodes to 0x2F,
  // below its minimum of 0x80, and so is invalid unless read by shape.
  if (!by_shape && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  return len;
}

// How many bytes of an invalid sequence at s[i] one U+FFFD stands for (the
// maximal prefix of a valid sequence, at least one byte).
std::size_t invalid_run(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  std::size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 1;
  // These bytes begin no valid sequence, so each stands alone whatever follows it.
  if (len == 1 || b0 == 0xC0 || b0 == 0xC1 || b0 > 0xF4) return 1;
  std::size_t k = 1;
  for (; k < len && i + k < s.size(); ++k) {
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    std::uint8_t lo = 0x80, hi = 0xBF;
    // After four lead bytes the second byte has a narrower range: E0 and F0 would otherwise start
    // overlong forms, ED surrogates, and F4 values past U+10FFFF. So ED A0 stops at once and gives
    // 1, while the cut sequence F0 9F 98 gives 3.
    if (k == 1) {
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    }
    if (b < lo || b > hi) break;
  }
  return k;
}

// `s` with U+FFFD for what is not text: one for each maximal invalid run,
// or, for a C string, one for each such byte and for each NUL.
std::string lossy(std::string_view s, bool c_string) {
  std::string out;
  out.reserve(s.size());
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    // A NUL is valid UTF-8, so C string mode has to force it into the replacement branch.
    const std::size_t n = c_string && s[i] == '\0' ? 0 : utf8_sequence(s, i, cp);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Stepping one byte makes the rest of a cut sequence fail on its own: E2 82 gives two U+FFFD
      // here, but one when the whole run is skipped.
      i += c_string ? 1 : invalid_run(s, i);
    }
  }
  return out;
}

bool is_continuation(char c) { return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80; }

bool is_printable(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp < 0xA0) return false;
  if (cp == 0xAD || cp == 0x2028 || cp == 0x2029 || (cp >= 0x200B && cp <= 0x200F) || cp == 0xFEFF) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
  // The mask ignores the plane, so the last two code points of every plane match: 0x1FFFE & 0xFFFE
  // is 0xFFFE.
  if ((cp & 0xFFFE) == 0xFFFE) return false;       // noncharacters
  return true;
}

// The C library's full Unicode case tables live in its UTF-8 locale; the
// process's own locale is left alone.
locale_t utf8_ctype() {
  // Initialised once, even with several threads, and kept for the life of the process. It is null
  // when the system lacks this locale, and to_lowercase checks for that.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) { return lossy(s, /*c_string=*/false); }

std::string utf8_lossy_c_string(std::string_view s) { return lossy(s, /*c_string=*/true); }

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr std::array<std::string_view, 4> kUnits = {"KB", "MB", "GB", "TB"};
  double x = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // The unit is settled before rounding, so 1,048,575 bytes stay in KB and print as "1024.0 KB".
  // TB is the last unit, and larger sizes only grow the number: 2^50 bytes give "1024.0 TB".
  while (x >= 1024 && unit + 1 < kUnits.size()) {
    x /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", x, kUnits[unit]);
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence(s, i, cp);
    if (n == 0) {  // not text: show the byte
      // Advances one byte at a time, so a cut E2 82 shows as \xe2\x82 and no byte is lost from the
      // message.
      out += fmt::format("\\x{:02x}", static_cast<std::uint8_t>(s[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0: out += "\\0"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (is_printable(cp)) {
          out.append(s.substr(i, n));
        } else {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // s[end] is the first byte to be dropped, in range because s is longer than max_bytes. If it
  // continues a character, that whole character goes: C3 A9 cut to one byte gives an empty view.
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation(s[end])) --end;
  return s.substr(0, end);
}

std::size_t utf8_char_count(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += is_continuation(c) ? 0 : 1;
  return n;
}

std::string_view utf8_first_chars(std::string_view s, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (is_continuation(s[i])) continue;
    // Tested only when a new character begins, so the continuation bytes of the last one kept are
    // included. With max_chars 0, stray continuation bytes at the front still remain.
    if (chars == max_chars) return s.substr(0, i);
    ++chars;
  }
  return s;
}

Utf8Char utf8_char_by_shape(std::string_view s, std::size_t i) {
  char32_t cp;
  const std::size_t n = utf8_sequence(s, i, cp, /*by_shape=*/true);
  if (n == 0) return {0xFFFD, 1};
  return {cp, n};
}

std::vector<char32_t> decode_utf8(std::string_view text) {
  const std::string lossy = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
  std::vector<char32_t> out;
  out.reserve(lossy.size());
  for (std::size_t i = 0; i < lossy.size();) {
    char32_t cp;
    const std::size_t n = utf8_sequence(lossy, i, cp);
    out.push_back(n == 0 ? char32_t{0xFFFD} : cp);
    i += n == 0 ? 1 : n;
  }
  return out;
}

// Writes the value as given, without checking it: a surrogate would produce three bytes that
// is_valid_utf8 refuses. U+00E9 becomes 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string encode_utf8(const std::vector<char32_t>& cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) append_utf8(out, cp);
  return out;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string without_controls(std::string_view text, std::size_t max_chars, bool keep_line_feed) {
  std::string out;
  std::size_t kept = 0;
  for (const char32_t cp : decode_utf8(text)) {
    // Counts only what was kept, so dropped controls use up none of the limit. The limit is in
    // code points; the result may take up to four bytes for each.
    if (kept == max_chars) break;
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    if (control && !(keep_line_feed && cp == U'\n')) continue;
    append_utf8(out, cp);
    ++kept;
  }
  return out;
}

std::string without_direction_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t cp : decode_utf8(text)) {
    if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) continue;
    append_utf8(out, cp);
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  // Walk whole characters from the front, and back over continuation bytes from the end.
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    const std::size_t n = utf8_sequence(text, begin, cp);
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && is_continuation(text[start])) --start;
    char32_t cp;
    const std::size_t n = utf8_sequence(text, start, cp);
    // The character must end exactly at `end`. A stray continuation byte after a space would
    // otherwise be trimmed along with it.
    if (n == 0 || start + n != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string to_lowercase(std::string_view text) {
  const locale_t loc = utf8_ctype();
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : decode_utf8(text)) {
    // towlower_l maps one code point to one, and this mapping yields two, so it is handled before
    // the table.
    if (cp == 0x130) {
      out += 'i';
      append_utf8(out, 0x307);
      continue;
    }
    char32_t lower;
    if (loc != static_cast<locale_t>(0)) {
      lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
    } else {
      // Without the locale only ASCII letters are lowered; other characters pass through
      // unchanged.
      lower = (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    }
    append_utf8(out, lower);
  }
  return out;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  // Folding ASCII case never changes a length, so different sizes settle the answer early.
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace vhb::codec
