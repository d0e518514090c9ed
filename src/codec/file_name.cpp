/*
 * Cleans a file name in two stages. clean_file_name first works on decoded code points, dropping
 * invisible ones, replacing forbidden ones and trimming both ends, then returns to UTF-8 for the
 * empty-name, device-name and length rules. The order matters: device names are looked for in the
 * trimmed text, and shortening runs last so that its byte limit covers an added underscore.
 */
#include "codec/file_name.hpp"

#include <array>
#include <cstddef>
#include <vector>

#include "codec/text.hpp"

namespace vhb::codec {

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// The Unicode format characters except the zero-width non-joiner and joiner.
constexpr std::array<Range, 21> kInvisibleFormat = {{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200B},   {0x200E, 0x200F},
    {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001},
}};

bool is_invisible_format(char32_t cp) {
  if (cp >= 0xE0020 && cp <= 0xE007F) return true;
  for (const auto& r : kInvisibleFormat)
    if (cp >= r.first && cp <= r.last) return true;
  return false;
}

bool is_replaced(char32_t cp) {
  if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
  switch (cp) {
    case U'/':
    case U'\\':
    case U'"':
    case U'*':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'|': return true;
    default: return false;
  }
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The whole stem must match, in any ASCII case: "com1" is reserved, "COM0" and "COM10" are not.
// The size test also guards the read of upper[3].
bool is_reserved_device_name(std::string_view stem) {
  std::string upper(stem);
  for (char& c : upper) c = ascii_upper(c);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

std::string shortened(std::string name) {
  if (name.size() <= kMaxFileNameBytes) return name;
  const std::size_t dot = name.rfind('.');
  // A dot at position 0 does not start an extension. For a 300-byte name ending in ".pdf", the
  // extension takes 4 bytes and the stem is limited to the other 196.
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxKeptExtensionBytes) {
    const std::string extension = name.substr(dot);
    const std::string_view stem = std::string_view(name).substr(0, dot);
    return std::string(utf8_prefix(stem, kMaxFileNameBytes - extension.size())) + extension;
  }
  return std::string(utf8_prefix(name, kMaxFileNameBytes));
}

}  // namespace

std::string clean_file_name(std::string_view name) {
  std::vector<char32_t> cleaned;
  cleaned.reserve(name.size());
  for (char32_t cp : decode_utf8(name)) {
    if (is_invisible_format(cp)) continue;
    cleaned.push_back(is_replaced(cp) ? U'_' : cp);
  }
  while (!cleaned.empty() && (cleaned.back() == U' ' || cleaned.back() == U'.')) cleaned.pop_back();
  // Leading tabs and line feeds have already become underscores, so they are not trimmed here.
  std::size_t first = 0;
  while (first < cleaned.size() && is_white_space(cleaned[first])) ++first;
  cleaned.erase(cleaned.begin(), cleaned.begin() + static_cast<std::ptrdiff_t>(first));
  std::string result = encode_utf8(cleaned);

  if (result.empty()) result = "_";
  // Only the part before the first dot counts, so "con.tar.gz" becomes "_con.tar.gz"; without a
  // dot the whole name is the stem.
  const std::string_view stem = std::string_view(result).substr(0, result.find('.'));
  if (is_reserved_device_name(stem)) result.insert(0, "_");
  return shortened(std::move(result));
}

}  // namespace vhb::codec
