/*
 * Turns a name from outside into one fit to show, working on code points and not on bytes. The
 * order matters: invisible characters go first so that they cannot shield white space from the
 * trimming, and the length is cut only after that.
 */
#include "identity/device_name.hpp"

#include <vector>

#include "codec/text.hpp"

namespace vhb::identity {

namespace {

// Characters that show nothing or steer the text's direction: names made of
// them look empty or impersonate others.
bool is_dropped(char32_t c) {
  // Tabs and line breaks fall here too, and are removed, not replaced by a space: "a\tb" becomes
  // "ab".
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case 0x00AD:
    case 0x034F:
    case 0x061C:
    case 0x115F:
    case 0x1160:
    case 0x17B4:
    case 0x17B5:
    case 0x3164:
    case 0xFEFF:
    case 0xFFA0:
    case 0x200B:
    case 0x200C:
    case 0x200E:
    case 0x200F: return true;
    default: break;
  }
  return (c >= 0x180B && c <= 0x180F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         (c >= 0xFE00 && c <= 0xFE0D) || (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

void trim_end(std::vector<char32_t>& cps) {
  while (!cps.empty() && codec::is_white_space(cps.back())) cps.pop_back();
}

}  // namespace

std::string sanitize_device_name(std::string_view name) {
  std::vector<char32_t> cps;
  for (char32_t c : codec::decode_utf8(name))
    if (!is_dropped(c)) cps.push_back(c);

  trim_end(cps);
  std::size_t lead = 0;
  while (lead < cps.size() && codec::is_white_space(cps[lead])) ++lead;
  cps.erase(cps.begin(), cps.begin() + static_cast<std::ptrdiff_t>(lead));

  std::size_t bytes = 0;
  for (char32_t c : cps) bytes += utf8_length(c);
  // Whole code points are removed: 22 characters of three bytes make 66, so one goes and 63 bytes
  // stay.
  while (bytes > kMaxDeviceNameBytes) {
    bytes -= utf8_length(cps.back());
    cps.pop_back();
  }
  // The cut can expose a space: 63 letters, a space and a letter lose the last letter, then the
  // space.
  trim_end(cps);

  if (cps.empty()) return std::string(kUnnamedDevice);
  return codec::encode_utf8(cps);
}

}  // namespace vhb::identity
