/*
 * Checks the rewriting of Unicode-aware regular expressions into RE2 syntax, first as text and
 * then by matching. translate_for_re2 replaces the shorthand classes with explicit sets and
 * reports an error where RE2 has no equal form. The last test goes through
 * compile_clipboard_pattern, which takes entries with the re: prefix, to show that the sets match
 * the intended characters.
 */
#include "policy/re2_translation.hpp"

#include <gtest/gtest.h>

#include "policy/clipboard_pattern.hpp"

namespace vhb::policy {
namespace {

// Both sets are written without brackets so that the same text can stand alone, be negated, or sit
// inside a larger class.
const std::string W =
    "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}\\x{24B6}-\\x{24E9}"
    "\\x{1F130}-\\x{1F149}\\x{1F150}-\\x{1F169}\\x{1F170}-\\x{1F189}";
const std::string S =
    "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

TEST(Re2Translation, Table) {
  struct Case {
    std::string pattern, re2;
  };
  // The u flag is consumed, as RE2 does not know it, while i is kept. A flag change ends with its
  // group: in (a(?-u)\d)\d only the second \d becomes \p{Nd}. A negated set cannot be spliced into
  // a class, so [a-c\W] turns into an alternation. Broken or unsupported syntax such as a lone (
  // passes through and is left to RE2 to judge.
  const Case cases[] = {
      {"(?u)\\d", "\\p{Nd}"},
      {"(?u)\\D", "\\P{Nd}"},
      {"(?u)\\w", "[" + W + "]"},
      {"(?u)\\W", "[^" + W + "]"},
      {"(?u)\\s\\S", "[" + S + "][^" + S + "]"},
      {"(?u)[\\w.+-]+@[\\w-]+\\.[\\w.-]+", "[" + W + ".+-]+@[" + W + "-]+\\.[" + W + ".-]+"},
      {"(?u)[^\\d]", "[^\\p{Nd}]"},
      {"(?u)[]\\d]", "[]\\p{Nd}]"},
      {"(?u)[[:alpha:]\\s]", "[[:alpha:]" + S + "]"},
      {"(?u)[\\W]", "(?:[^" + W + "])"},
      {"(?u)[a-c\\W]", "(?:[a-c]|[^" + W + "])"},
      {"(?iu)abc", "(?i)abc"},
      {"(?ui)abc", "(?i)abc"},
      {"(?u:\\d)", "(?:\\p{Nd})"},
      {"(?i-u)\\d", "(?i)\\d"},
      {"(?u)(?-u:\\w)\\w", "(?:\\w)[" + W + "]"},
      {"(?u)(a(?-u)\\d)\\d", "(a\\d)\\p{Nd}"},
      {"(?u)(?<year>\\d{4})", "(?P<year>\\p{Nd}{4})"},
      {"(?u)(?P<y>x)", "(?P<y>x)"},
      {"(?u)\\p{Greek}\\P{Lu}\\pL\\x{41}\\x41", "\\p{Greek}\\P{Lu}\\pL\\x{41}\\x41"},
      {"(?u)\\\\d", "\\\\d"},
      {"(?u)\\bword\\b", "\\bword\\b"},
      {"(?u)01[016789]-?\\d{3,4}", "01[016789]-?\\p{Nd}{3,4}"},
      {"(?u)(?=x)", "(?=x)"},
      {"(?u)(", "("},
  };
  for (const auto& c : cases) {
    auto r = translate_for_re2(c.pattern);
    ASSERT_TRUE(r) << c.pattern;
    EXPECT_EQ(*r, c.re2) << c.pattern;
  }
}

TEST(Re2Translation, FormsWithoutAnRe2Equivalent) {
  // The alternation used for [a-c\W] cannot be negated, so \W or \S inside a negated class is an
  // error. So are set intersection, difference and symmetric difference.
  for (std::string bad : {"(?u)[^\\W_]", "(?u)[^a\\S]", "(?u)[a-z&&[^aeiou]]", "(?u)[a--b]", "(?u)[a~~b]"}) {
    EXPECT_FALSE(translate_for_re2(bad)) << bad;
  }
  EXPECT_EQ(translate_for_re2("(?u)[^\\W]").error().display(), "\\W inside a negated character class");
  // With Unicode off the ASCII classes need no rewriting.
  EXPECT_TRUE(translate_for_re2("(?-u)[^\\W_]"));
}

// The translated patterns match what the Unicode-aware forms mean.
TEST(Re2Translation, UnicodeClassesMatchBeyondAscii) {
  struct Case {
    std::string entry, text;
    bool matches;
  };
  const Case cases[] = {
      {"re:^\\d+$", "\u0663\uFF15\u0967", true},  // Arabic-Indic, full-width, Devanagari digits
      {"re:^\\d+$", "\u00B2", false},             // a superscript is no decimal digit
      {"re:^\\w+$", "\uD55C\uAE00_caf\u00E9", true},
      {"re:^\\w+$", "a-b", false},
      {"re:^\\s$", "\u3000", true},
      {"re:^\\s$", "\u200B", false},
      {"re:^\\W$", "\u00E9", false},
      {"re:^[\\w]+$", "\u05D0\u05D1", true},
      {"re:^[^\\d]$", "\uFF15", false},
      {"re:(?-u)^\\d$", "\uFF15", false},
      {"re:(?i)^stra\u00DFe$", "STRA\u00DFE", true},
  };
  for (const auto& c : cases) {
    auto p = compile_clipboard_pattern(c.entry);
    ASSERT_TRUE(p) << c.entry << ": " << p.error().display();
    EXPECT_EQ(p->search(c.text), c.matches) << c.entry << " on " << c.text;
  }
}

}  // namespace
}  // namespace vhb::policy
