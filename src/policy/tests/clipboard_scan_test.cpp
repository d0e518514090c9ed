/*
 * Pins down how clipboard text is matched against an organisation's block list, from naming a
 * pattern to the message the user sees. The tests go from the outside in: entry names and
 * compilation, then whole scans through Policy, then the folding, Luhn and shape helpers those
 * scans rest on. They are tables of inputs and expected results, so a new rule or look-alike
 * character is usually one more row.
 */
#include <gtest/gtest.h>

#include "policy/clipboard_pattern.hpp"
#include "policy/policy.hpp"
#include "policy/scan_text.hpp"

namespace vhb::policy {
namespace {

Policy blocking(std::vector<std::string> entries) {
  Policy p;
  p.clipboard_block = std::move(entries);
  return p;
}

// Repeated here because label_of sits in an anonymous namespace of the scanner; a changed label
// there must be changed here as well.
const std::string kCard = "card number";
const std::string kPhone = "phone number";
const std::string kResident = "주민등록번호";
const std::string kEmail = "e-mail address";
const std::string kOwn = "sensitive pattern";

// Returns an optional so that it compares directly with the result of a scan, where no value means
// nothing was blocked.
std::optional<std::string> blocked(const std::string& label) {
  return "blocked by your organisation's policy (" + label + ")";
}

TEST(PatternKind, AcceptedNames) {
  struct Case {
    std::string entry;
    std::optional<std::string_view> kind;
  };
  // Case, outer spaces and a hyphen, underscore or single space between words do not matter, but
  // the words must match exactly: two spaces or the plural "emails" give no kind. An "re:" entry
  // is no kind even when the rest is one, so "re:card" looks for the literal word.
  const Case cases[] = {
      {"email", "email"},
      {"E-Mail", "email"},
      {"email address", "email"},
      {"이메일", "email"},
      {"phone", "kr_phone"},
      {" Mobile ", "kr_phone"},
      {"KR-Phone", "kr_phone"},
      {"phone number", "kr_phone"},
      {"휴대폰번호", "kr_phone"},
      {"휴대전화번호", "kr_phone"},
      {"전화번호", "kr_phone"},
      {"Credit Card", "card"},
      {"PAN", "card"},
      {"card-numbers", "card"},
      {"payment_card", "card"},
      {"신용카드", "card"},
      {"카드", "card"},
      {"KR-RRN", "kr_rrn"},
      {"Resident Registration Number", "kr_rrn"},
      {"주민번호", "kr_rrn"},
      {"re:card", std::nullopt},
      {"credit  card", std::nullopt},
      {"emails", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_pattern_kind(c.entry), c.kind) << c.entry;
}

TEST(PatternCompile, NamesAndRefusals) {
  auto card = compile_clipboard_pattern("Credit Card");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->name, "card");
  auto own = compile_clipboard_pattern("re:secret-\\d+");
  ASSERT_TRUE(own);
  // The name keeps the whole entry with its "re:", which is no built-in kind, so a match is
  // reported under the generic label.
  EXPECT_EQ(own->name, "re:secret-\\d+");
  // "[" shows that an entry without "re:" that is no known kind is still compiled as an
  // expression.
  for (std::string bad : {"re:(", "[", "re:a{2,1}"}) {
    auto r = compile_clipboard_pattern(bad);
    ASSERT_FALSE(r) << bad;
    const std::string prefix = "invalid clipboard pattern " + bad + ": ";
    EXPECT_EQ(r.error().display().substr(0, prefix.size()), prefix);
    EXPECT_GT(r.error().display().size(), prefix.size()) << "the engine's message follows";
    EXPECT_EQ(r.error().kind(), PolicyError::Kind::pattern);
  }
  // Two entries are bad and the first in list order is the one named. The 32 characters compared
  // are the fixed 26, the 4 of the entry, and the colon with its space.
  auto all = compile_clipboard_patterns(blocking({"email", "card", "kr_rrn", "phone", "re:(", "re:)"}));
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().display().substr(0, 32), "invalid clipboard pattern re:(: ");
  // An empty list compiles to an empty result, not an error.
  auto none = compile_clipboard_patterns(blocking({}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(SensitiveScan, Cards) {
  struct Case {
    std::string text;
    bool found;
  };
  // Digits, shape and checksum must all hold. For 4539 1488 0343 6467 the doubled digits add up to
  // 37 and the others to 43, giving 80, a multiple of 10; ending in 8 gives 81 and fails. The
  // groups of two and the three groups of five carry valid digits and fail on shape alone. After
  // "order", the search cannot use 12345 as a first group and has to start again at 4539.
  const Case cases[] = {
      {"pay with 4539 1488 0343 6467 please", true},
      {"4539-1488-0343-6467", true},
      {"4539148803436467", true},
      {"\uFF14\uFF15\uFF13\uFF19 \uFF11\uFF14\uFF18\uFF18 \uFF10\uFF13\uFF14\uFF13 \uFF16\uFF14\uFF16\uFF17", true},
      {"4539\u20131488\u20130343\u20136467", true},  // en dashes
      {"4539 1488 0343 6468", false},                // Luhn fails
      {"45 39 14 88 03 43 64 67", false},            // eight groups of two
      {"3782 822463 10005", true},                   // 4, 6 and 5 digits
      {"37828 22463 10005", false},                  // three groups of five
      {"order 12345 / 4539 1488 0343 6467", true},   // a later start group
      {"4111 1111 1111 111", false},                 // 15 digits, Luhn fails
      {"no digits here", false},
  };
  const Policy p = blocking({"card"});
  for (const auto& c : cases)
    EXPECT_EQ(p.scan_sensitive_text(c.text), c.found ? blocked(kCard) : std::nullopt) << c.text;
}

TEST(SensitiveScan, PhonesResidentNumbersAndEmail) {
  struct Case {
    std::vector<std::string> entries;
    std::string text;
    std::optional<std::string> label;
  };
  // Phone and resident numbers are searched in the collapsed text, so spaces, dots and " - " all
  // arrive as one "-". E-mail and own patterns see the original and the folded text, which is how
  // the address with a zero-width space is found. "9010-1234-56789" holds a phone number's digits
  // inside a longer run and must not match. In the last two rows the text matches both entries,
  // and the one listed first gives the label.
  const Case cases[] = {
      {{"kr_phone"}, "call 010-1234-5678", kPhone},
      {{"phone"}, "010 1234 5678", kPhone},
      {{"휴대폰번호"}, "010.1234.5678", kPhone},
      {{"phone"}, "01012345678", kPhone},
      {{"phone"}, "011-123-4567", kPhone},
      {{"phone"}, "020-1234-5678", std::nullopt},
      {{"phone"}, "9010-1234-56789", std::nullopt},
      {{"rrn"}, "900101-1234567", kResident},
      {{"kr_rrn"}, "9001011234567", kResident},
      {{"주민등록번호"}, "900101 - 1234567", kResident},
      {{"rrn"}, "901301-1234567", std::nullopt},  // month 13
      {{"rrn"}, "900101-9234567", std::nullopt},  // no such first digit
      {{"email"}, "write to kim.lee+x@example.co.kr", kEmail},
      {{"email"}, "kim\u200B@example.com", kEmail},  // zero-width space before the at sign
      {{"email"}, "kim@example", std::nullopt},
      {{"email"}, "\uD64D\uAE38\uB3D9@\uC608\uC2DC.kr", kEmail},
      {{"re:secret-\\d{3}"}, "the secret-042 plan", kOwn},
      {{"project-x"}, "about project-x", kOwn},
      {{"re:secret"}, "s\u00ADecret", kOwn},  // soft hyphen folded away
      {{}, "4539 1488 0343 6467 kim@example.com", std::nullopt},
      {{"email", "card"}, "kim@example.com 4539 1488 0343 6467", kEmail},
      {{"card", "email"}, "kim@example.com 4539 1488 0343 6467", kCard},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blocking(c.entries).scan_sensitive_text(c.text), c.label ? blocked(*c.label) : std::nullopt) << c.text;
  }
  EXPECT_EQ(blocking({"re:("}).scan_sensitive_text("("), std::nullopt)
      << "a policy that does not compile blocks nothing";
}

TEST(ScanText, FoldingAndCollapsing) {
  struct Case {
    std::string text, folded, collapsed;
  };
  // Folding leaves "/", "_" and the wide dots alone; they become "-" only in the collapsed form,
  // where " - " and " .. " also shrink to one "-" each. Dashes and spaces from other scripts are
  // already plain after folding. An accented letter stays as it is.
  const Case cases[] = {
      {"a\u200Bb\uFEFFc\u00AD", "abc", "abc"},
      {"\u00B2\u00B3\u00B9\u2070\u2074\u2089\u2460\u2788\u24EA", "231049190", "231049190"},
      {"\u0660\u06F9\uFF10\U0001D7CE\U0001FBF9", "09009", "09009"},
      {"1\u2212"
       "2\u30FC"
       "3\uFF0D"
       "4",
       "1-2-3-4", "1-2-3-4"},
      {"a\u3000b\u00A0c\td", "a b c d", "a-b-c-d"},
      {"1 - 2 .. 3/_4\u30FB5\uFF0E6", "1 - 2 .. 3/_4\u30FB5\uFF0E6", "1-2-3-4-5-6"},
      {"\U000E0041x", "x", "x"},
      {"caf\u00E9", "caf\u00E9", "caf\u00E9"},
  };
  for (const auto& c : cases) {
    const ScanTexts t = fold_text_for_scan(c.text);
    EXPECT_EQ(t.folded, c.folded) << c.text;
    EXPECT_EQ(t.collapsed, c.collapsed) << c.text;
  }
}

TEST(ScanText, LuhnAndShape) {
  struct Luhn {
    std::string digits;
    bool valid;
  };
  // Counting from the right, every second digit is doubled: "18" gives 8 + 2 = 10 and passes, "19"
  // gives 9 + 2 = 11 and fails. A lone "0" sums to 0, which is a multiple of 10, so length has to
  // be checked elsewhere.
  const Luhn luhn[] = {{"4539148803436467", true},
                       {"4539148803436468", false},
                       {"378282246310005", true},
                       {"5555555555554444", true},
                       {"0", true},
                       {"18", true},
                       {"19", false}};
  for (const auto& l : luhn) EXPECT_EQ(luhn_valid(l.digits), l.valid) << l.digits;
  struct Shape {
    std::vector<std::string_view> groups;
    bool ok;
  };
  // Shape looks at group lengths, not at the checksum. With 4, 6 and a last group, 4 or 5 digits
  // pass and 6 do not; with groups of 4, only the last may be shorter, so 4, 5, 3, 4 fails
  // although it totals 16.
  const Shape shapes[] = {
      {{"4539148803436467"}, true},
      {{"4539", "1488", "0343", "6467"}, true},
      {{"4539", "1488", "0343", "646"}, true},
      {{"3782", "822463", "10005"}, true},
      {{"3782", "822463", "1000"}, true},
      {{"3782", "822463", "100055"}, false},
      {{"37828", "22463", "10005"}, false},
      {{"45", "39", "14", "88", "03", "43", "64", "67"}, false},
      {{"4539", "14880", "343", "6467"}, false},
  };
  for (const auto& s : shapes) EXPECT_EQ(has_card_shape(s.groups), s.ok);
}

}  // namespace
}  // namespace vhb::policy
