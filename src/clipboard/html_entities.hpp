#pragma once
#include <string>
#include <string_view>

namespace vhb::clipboard {

// Decodes the character references of HTML text: lt, gt, amp, quot, apos,
// #39, nbsp (an ordinary space) and numeric references to Unicode scalar
// values. Anything else stays as written. Never fails.
std::string decode_html_entities(std::string_view text);

}  // namespace vhb::clipboard
