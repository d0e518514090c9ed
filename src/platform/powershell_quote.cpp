/*
 * Doubles quotes in one pass over UTF-8 bytes, copying everything else unchanged.
 */
#include "platform/powershell_quote.hpp"

namespace vhb::platform {

namespace {

// U+2018 to U+201B in UTF-8: E2 80 98 to E2 80 9B.
std::size_t typographic_quote_length(std::string_view rest) {
  // The size test comes first, so a sequence cut short counts as ordinary bytes.
  if (rest.size() >= 3 && static_cast<unsigned char>(rest[0]) == 0xE2 && static_cast<unsigned char>(rest[1]) == 0x80) {
    const auto third = static_cast<unsigned char>(rest[2]);
    if (third >= 0x98 && third <= 0x9B) return 3;
  }
  return 0;
}

}  // namespace

std::string quote_for_powershell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\'') {
      out += "''";
      ++i;
    } else if (const auto n = typographic_quote_length(text.substr(i)); n != 0) {
      // The three bytes are repeated as a unit; doubling each byte would break the UTF-8.
      out.append(text.substr(i, n)).append(text.substr(i, n));
      i += n;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace vhb::platform
