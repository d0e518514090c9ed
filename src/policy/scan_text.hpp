#pragma once
// The forms of a text that sensitive-content rules look at: look-alike
// characters folded (invisible characters dropped, digits of other scripts and
// superscripts made ASCII, dashes and spaces made plain), and the folded text
// with every run of separators collapsed to one "-".
#include <string>
#include <string_view>
#include <vector>

namespace vhb::policy {

struct ScanTexts {
  std::string folded;
  std::string collapsed;
};

ScanTexts fold_text_for_scan(std::string_view text);

// The card rule: digit groups whose digits number 13 to 19, in a card's shape,
// with a valid Luhn sum, somewhere in a collapsed text.
bool contains_card_number(std::string_view collapsed);

// Groups of a card number: one group; 4, 6 and 4 or 5 digits; or groups of 4
// with a last group of 1 to 4.
bool has_card_shape(const std::vector<std::string_view>& groups);

// The Luhn sum of ASCII digits is a multiple of 10.
bool luhn_valid(std::string_view digits);

}  // namespace vhb::policy
