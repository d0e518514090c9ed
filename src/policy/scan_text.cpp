/*
 * Prepares text for scanning and looks for payment card numbers in it. Folding produces two forms:
 * one with look-alike digits, dashes and spaces reduced to ASCII, and one derived from it in which
 * each run of separators is a single "-". The card search expects the second form, because it
 * recognises only ASCII digits and "-". It cuts the text into digit groups, joins neighbouring
 * groups and accepts a candidate only if its length, its grouping and its Luhn check sum all fit.
 */
#include "policy/scan_text.hpp"

#include <array>
#include <optional>
#include <span>

#include "codec/text.hpp"

namespace vhb::policy {

namespace {

// Both ends are included, so a single character is written as the same value twice.
struct Range {
  char32_t first, last;
};

constexpr bool in(std::span<const Range> ranges, char32_t c) {
  for (const auto& r : ranges)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

// Invisible and formatting characters that split a match without showing.
constexpr std::array<Range, 15> kRemoved = {{{0x00AD, 0x00AD},
                                             {0x034F, 0x034F},
                                             {0x061C, 0x061C},
                                             {0x115F, 0x1160},
                                             {0x17B4, 0x17B5},
                                             {0x180B, 0x180F},
                                             {0x200B, 0x200F},
                                             {0x202A, 0x202E},
                                             {0x2060, 0x206F},
                                             {0x3164, 0x3164},
                                             {0xFE00, 0xFE0F},
                                             {0xFEFF, 0xFEFF},
                                             {0xFFA0, 0xFFA0},
                                             {0xFFF0, 0xFFF8},
                                             {0xE0000, 0xE007F}}};

// The zero of each run of ten decimal digits of another script.
constexpr std::array<char32_t, 44> kDigitRunStarts = {
    0x0660, 0x06F0, 0x07C0, 0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,  0x0C66,  0x0CE6,
    0x0D66, 0x0DE6, 0x0E50, 0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,  0x19D0,
    0x1A80, 0x1A90, 0x1B50, 0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,  0xA9F0,
    0xAA50, 0xABF0, 0xFF10, 0x104A0, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E950, 0x1FBF0};

constexpr std::array<Range, 19> kDashes = {{{0x058A, 0x058A},
                                            {0x05BE, 0x05BE},
                                            {0x1400, 0x1400},
                                            {0x1806, 0x1806},
                                            {0x2010, 0x2015},
                                            {0x2043, 0x2043},
                                            {0x2212, 0x2212},
                                            {0x2796, 0x2796},
                                            {0x2E17, 0x2E17},
                                            {0x2E3A, 0x2E3B},
                                            {0x301C, 0x301C},
                                            {0x3030, 0x3030},
                                            {0x30A0, 0x30A0},
                                            {0x30FC, 0x30FC},
                                            {0xFE31, 0xFE32},
                                            {0xFE58, 0xFE58},
                                            {0xFE63, 0xFE63},
                                            {0xFF0D, 0xFF0D},
                                            {0x10EAD, 0x10EAD}}};

// Tabs and line breaks count as spaces too, so digits split across two lines still end up joined
// by one separator.
constexpr std::array<Range, 10> kSpaces = {{{0x0009, 0x000D},
                                            {0x0020, 0x0020},
                                            {0x0085, 0x0085},
                                            {0x00A0, 0x00A0},
                                            {0x1680, 0x1680},
                                            {0x2000, 0x200A},
                                            {0x2028, 0x2029},
                                            {0x202F, 0x202F},
                                            {0x205F, 0x205F},
                                            {0x3000, 0x3000}}};

// The ASCII digit a character stands for, if it is one of the folded digits.
std::optional<char> folded_digit(char32_t c) {
  // The superscripts 1, 2 and 3 lie outside the block that holds 0 and 4 to 9, so they need their
  // own cases.
  switch (c) {
    case 0x00B2: return '2';
    case 0x00B3: return '3';
    case 0x00B9: return '1';
    case 0x2070:
    case 0x24EA: return '0';
    default: break;
  }
  // Offsets within a run give the digit: U+2075 is '4' + 1 = '5'. The circled runs further down
  // begin at 1, so U+2464 is '1' + 4 = '5'.
  if (c >= 0x2074 && c <= 0x2079) return static_cast<char>('4' + (c - 0x2074));
  if (c >= 0x2080 && c <= 0x2089) return static_cast<char>('0' + (c - 0x2080));
  if (c >= 0x2460 && c <= 0x2468) return static_cast<char>('1' + (c - 0x2460));
  if (c >= 0x2780 && c <= 0x2788) return static_cast<char>('1' + (c - 0x2780));
  for (char32_t zero : kDigitRunStarts)
    if (c >= zero && c <= zero + 9) return static_cast<char>('0' + (c - zero));
  return std::nullopt;
}

// Called on characters that are already folded, so the other dashes and spaces arrive here as '-'
// or ' '. The non-ASCII cases are dots and slashes that folding leaves as they are.
bool is_separator(char32_t c) {
  switch (c) {
    case ' ':
    case '-':
    case '.':
    case '/':
    case '_':
    case 0x00B7:
    case 0x30FB:
    case 0xFF0E:
    case 0xFF0F: return true;
    default: return false;
  }
}

}  // namespace

ScanTexts fold_text_for_scan(std::string_view text) {
  ScanTexts out;
  std::vector<char32_t> folded;
  for (char32_t c : codec::decode_utf8(text)) {
    // Dropped before anything else, so a zero-width space between two digits leaves them adjacent
    // instead of starting a new group.
    if (in(kRemoved, c)) continue;
    if (c >= '0' && c <= '9') {
      folded.push_back(c);
    } else if (auto d = folded_digit(c)) {
      folded.push_back(static_cast<char32_t>(*d));
    } else if (in(kDashes, c)) {
      folded.push_back('-');
    } else if (in(kSpaces, c)) {
      folded.push_back(' ');
    } else {
      folded.push_back(c);
    }
  }
  out.folded = codec::encode_utf8(folded);
  // "4111 – 1111" with an en dash folds to "4111 - 1111" and collapses to "4111-1111". The flag
  // makes only the first separator of a run write a "-", and any other character ends the run.
  bool in_run = false;
  for (char32_t c : folded) {
    if (is_separator(c)) {
      if (!in_run) out.collapsed += '-';
      in_run = true;
      continue;
    }
    in_run = false;
    codec::append_utf8(out.collapsed, c);
  }
  return out;
}

// Accepts an unbroken number, the groupings 4-6-4 and 4-6-5, or groups of four with a last one of
// 1 to 4 digits. It does not check the total length; segment_has_card does that.
bool has_card_shape(const std::vector<std::string_view>& groups) {
  if (groups.size() == 1) return true;
  if (groups.size() == 3 && groups[0].size() == 4 && groups[1].size() == 6 &&
      (groups[2].size() == 4 || groups[2].size() == 5))
    return true;
  for (std::size_t i = 0; i + 1 < groups.size(); ++i)
    if (groups[i].size() != 4) return false;
  return !groups.empty() && groups.back().size() >= 1 && groups.back().size() <= 4;
}

// Expects ASCII digits only. Counting from the right, every second digit is doubled and reduced by
// 9 when above 9: for "59" that is 9 + (10 - 9) = 10, which passes. An empty string passes as
// well, so callers must check the length first.
bool luhn_valid(std::string_view digits) {
  unsigned sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    unsigned d = static_cast<unsigned>(*it - '0');
    if (twice) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

namespace {

constexpr std::size_t kCardMinDigits = 13;
constexpr std::size_t kCardMaxDigits = 19;

// Tries each group as the start and adds whole groups one by one, so a card number is found behind
// other digits. In "12-4111-1111-1111-1111" the start at "12" fails on shape, and the next start
// yields 16 digits in fours. Groups are never split, so an unbroken run of 20 digits is no
// candidate.
bool segment_has_card(const std::vector<std::string_view>& groups) {
  for (std::size_t start = 0; start < groups.size(); ++start) {
    std::vector<std::string_view> taken;
    std::string digits;
    for (std::size_t j = start; j < groups.size(); ++j) {
      taken.push_back(groups[j]);
      digits.append(groups[j]);
      // Further groups only add digits, so this start can no longer succeed.
      if (digits.size() > kCardMaxDigits) break;
      if (digits.size() >= kCardMinDigits && has_card_shape(taken) && luhn_valid(digits)) return true;
    }
  }
  return false;
}

}  // namespace

bool contains_card_number(std::string_view collapsed) {
  std::size_t i = 0;
  while (i < collapsed.size()) {
    // A segment: a run of ASCII digits and "-".
    auto is_segment_char = [](char c) { return (c >= '0' && c <= '9') || c == '-'; };
    while (i < collapsed.size() && !is_segment_char(collapsed[i])) ++i;
    const std::size_t begin = i;
    while (i < collapsed.size() && is_segment_char(collapsed[i])) ++i;
    std::vector<std::string_view> groups;
    std::size_t g = begin;
    while (g < i) {
      const auto dash = collapsed.find('-', g);
      // The search for a dash runs over the whole text and may find one beyond this segment, so
      // the end is capped at the segment's own.
      const std::size_t end = dash == std::string_view::npos || dash > i ? i : dash;
      // A dash at the start of the segment, or two in a row, gives an empty group, which is
      // skipped so that it cannot spoil the shape check.
      if (end > g) groups.push_back(collapsed.substr(g, end - g));
      g = end + 1;
    }
    // Groups from different segments are never joined: a letter between two digit runs keeps them
    // apart.
    if (segment_has_card(groups)) return true;
  }
  return false;
}

}  // namespace vhb::policy
