/*
 * Replaces character references with their UTF-8 text in one pass. decode_html_entities finds each
 * "&" and a ";" near it, decode_reference judges the name between them, and parse_number reads
 * numeric ones. A failure at any level leaves the "&" as it was. Decoded output is not read again,
 * so "&amp;lt;" gives "&lt;" and not "<".
 */
#include "clipboard/html_entities.hpp"

#include <cstdint>
#include <optional>

#include "codec/text.hpp"

namespace vhb::clipboard {

namespace {

// A reference name is at most this long, so ";" is looked for among the next
// this-many-plus-one bytes.
constexpr std::size_t kMaxReferenceName = 10;

// One leading "+" is accepted, so "#+65" reads as 65. The limit is tested after each digit, long
// before the 64-bit value could wrap.
std::optional<std::uint32_t> parse_number(std::string_view digits, int base) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::string> decode_reference(std::string_view name) {
  // Also guards the read of name[1] further down.
  if (name.size() < 2) return std::nullopt;
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "quot") return "\"";
  if (name == "apos" || name == "#39") return "'";
  if (name == "nbsp") return " ";
  if (name.front() != '#') return std::nullopt;
  std::optional<std::uint32_t> cp;
  if (name[1] == 'x' || name[1] == 'X') {
    cp = parse_number(name.substr(2), 16);
  } else {
    cp = parse_number(name.substr(1), 10);
  }
  // Surrogates and values above 0x10FFFF are not scalar values and have no valid UTF-8 form.
  if (!cp || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return std::nullopt;
  std::string out;
  codec::append_utf8(out, static_cast<char32_t>(*cp));
  return out;
}

}  // namespace

std::string decode_html_entities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    const std::size_t semicolon = text.substr(i + 1, kMaxReferenceName + 1).find(';');
    if (semicolon != std::string_view::npos) {
      if (auto decoded = decode_reference(text.substr(i + 1, semicolon))) {
        out += *decoded;
        // The offset counts from the byte after "&", so it equals the name's length; two more
        // bytes cover "&" and ";". For "&lt;" it is 2 and the scan moves on 4.
        i += semicolon + 2;
        continue;
      }
    }
    out.push_back('&');
    // Steps over the "&" alone, so "&&lt;" still becomes "&<".
    ++i;
  }
  return out;
}

}  // namespace vhb::clipboard
