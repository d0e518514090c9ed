/*
 * Rewrites a pattern in one left-to-right pass, with one routine for characters outside a class
 * and another for those inside. Text outside goes straight to the output, while a class is
 * collected separately and written at its closing bracket, because its final form depends on
 * everything it held. A stack of Unicode flags follows the nesting of groups and decides whether
 * \d, \w and \s are widened. The pass does not validate syntax: what it does not recognise is
 * copied for RE2 to judge, and only constructs it cannot express end it with an error.
 */
#include "policy/re2_translation.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace vhb::policy {

namespace {

// Unicode \w: letters, marks, decimal digits, letter numbers, connector
// punctuation, the joiners, and the symbols that are Other_Alphabetic (circled
// and squared Latin letters), as class items.
constexpr std::string_view kWordItems =
    "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}\\x{24B6}-\\x{24E9}"
    "\\x{1F130}-\\x{1F149}\\x{1F150}-\\x{1F169}\\x{1F170}-\\x{1F189}";
// Unicode \s: the White_Space property.
constexpr std::string_view kSpaceItems =
    "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

// Serves one pattern only, since run() consumes the position and the output without resetting
// them. It holds a view, so the pattern's characters must outlive it.
class Translator {
 public:
  explicit Translator(std::string_view p) : p_(p) {}

  boost::system::result<std::string, TranslationError> run() {
    unicode_.push_back(true);  // Unicode mode is on unless a flag turns it off
    while (i_ < p_.size()) {
      if (in_class_) {
        if (auto r = class_char(); !r) return r.error();
      } else {
        outside_char();
      }
    }
    if (in_class_) out_ += class_open_ + body_;  // unterminated: RE2 reports it
    return out_;
  }

 private:
  bool unicode() const { return unicode_.back(); }

  // Copies an escape that this translation leaves alone, with its argument
  // (\p{..}, \x{..}, \pL, \x41).
  void copy_escape(std::string& to) {
    // The argument travels with the escape so that its characters are not read as pattern syntax.
    // For "\x41" four characters are copied, for "\p{L}" everything up to the brace. An argument
    // cut off by the end of the pattern is copied as far as it goes. Escaped brackets such as "\("
    // also pass here, so they open no group.
    const std::size_t start = i_;
    i_ += 2;  // backslash and its letter
    const char letter = p_[start + 1];
    if (letter == 'p' || letter == 'P' || letter == 'x') {
      if (i_ < p_.size() && p_[i_] == '{') {
        const auto close = p_.find('}', i_);
        i_ = close == std::string_view::npos ? p_.size() : close + 1;
      } else if (letter == 'x') {
        i_ = std::min(p_.size(), i_ + 2);
      } else {
        i_ = std::min(p_.size(), i_ + 1);
      }
    }
    to.append(p_.substr(start, i_ - start));
  }

  void outside_char() {
    const char c = p_[i_];
    if (c == '\\') {
      if (i_ + 1 >= p_.size()) {
        out_ += p_.substr(i_);
        i_ = p_.size();
        return;
      }
      const char e = p_[i_ + 1];
      // With Unicode off the class escapes fall through to copy_escape and keep RE2's ASCII
      // meaning.
      if (unicode()) {
        const char* replacement = nullptr;
        std::string built;
        switch (e) {
          case 'd': replacement = "\\p{Nd}"; break;
          case 'D': replacement = "\\P{Nd}"; break;
          case 'w': built = "[" + std::string(kWordItems) + "]"; break;
          case 'W': built = "[^" + std::string(kWordItems) + "]"; break;
          case 's': built = "[" + std::string(kSpaceItems) + "]"; break;
          case 'S': built = "[^" + std::string(kSpaceItems) + "]"; break;
          default: break;
        }
        if (replacement || !built.empty()) {
          out_ += replacement ? std::string_view(replacement) : std::string_view(built);
          i_ += 2;
          return;
        }
      }
      copy_escape(out_);
      return;
    }
    if (c == '[') {
      open_class();
      return;
    }
    if (c == '(') {
      open_group();
      return;
    }
    if (c == ')') {
      // The bottom entry belongs to the whole pattern and must survive a surplus ")", because
      // unicode() reads the back of the stack without a check.
      if (unicode_.size() > 1) unicode_.pop_back();
      out_ += c;
      ++i_;
      return;
    }
    out_ += c;
    ++i_;
  }

  void open_class() {
    in_class_ = true;
    negated_ = false;
    complements_.clear();
    body_.clear();
    // The opening is kept apart from the body because close_class may have to put the body into an
    // alternation rather than directly behind it.
    class_open_ = "[";
    ++i_;
    if (i_ < p_.size() && p_[i_] == '^') {
      negated_ = true;
      class_open_ += '^';
      ++i_;
    }
    // A "]" first in the class is a literal in both syntaxes.
    if (i_ < p_.size() && p_[i_] == ']') {
      body_ += ']';
      ++i_;
    }
  }

  boost::system::result<void, TranslationError> class_char() {
    const char c = p_[i_];
    if (c == ']') {
      close_class();
      ++i_;
      return {};
    }
    if (c == '[' && i_ + 1 < p_.size() && p_[i_ + 1] == ':') {
      // [:alpha:] names an ASCII class in both syntaxes.
      const auto close = p_.find(":]", i_ + 2);
      // The whole name is taken at once, otherwise the "]" of ":]" would end the class early.
      const std::size_t end = close == std::string_view::npos ? p_.size() : close + 2;
      body_.append(p_.substr(i_, end - i_));
      i_ = end;
      return {};
    }
    if ((c == '&' || c == '-' || c == '~') && i_ + 1 < p_.size() && p_[i_ + 1] == c) {
      // RE2 has no such operations and would read "&&" as plain characters, so the pattern would
      // silently match something else.
      return TranslationError::unsupported(std::string("character class set operation ") + c + c);
    }
    if (c == '\\' && i_ + 1 < p_.size()) {
      const char e = p_[i_ + 1];
      if (unicode()) {
        switch (e) {
          case 'd':
            body_ += "\\p{Nd}";
            i_ += 2;
            return {};
          case 'D':
            body_ += "\\P{Nd}";
            i_ += 2;
            return {};
          case 'w':
            body_ += kWordItems;
            i_ += 2;
            return {};
          case 's':
            body_ += kSpaceItems;
            i_ += 2;
            return {};
          case 'W':
          case 'S':
            // "[^\Wa]" means the word characters other than "a". That is an intersection, which
            // the alternation built by close_class cannot express.
            if (negated_) {
              return TranslationError::unsupported(std::string("\\") + e + " inside a negated character class");
            }
            complements_.push_back("[^" + std::string(e == 'W' ? kWordItems : kSpaceItems) + "]");
            i_ += 2;
            return {};
          default: break;
        }
      }
      copy_escape(body_);
      return {};
    }
    body_ += c;
    ++i_;
    return {};
  }

  // A class that held \W or \S becomes an alternation of the rest and the complements.
  void close_class() {
    // "[\W_]" becomes "(?:[_]|[^...])", with the word items in the second class. An empty body is
    // left out, since "[]" is not an empty class in RE2. The non-capturing group keeps a following
    // quantifier on the whole alternation and leaves capture numbers unchanged.
    in_class_ = false;
    if (complements_.empty()) {
      out_ += class_open_ + body_ + "]";
      return;
    }
    out_ += "(?:";
    bool first = true;
    if (!body_.empty()) {
      out_ += "[" + body_ + "]";
      first = false;
    }
    for (const auto& comp : complements_) {
      if (!first) out_ += '|';
      out_ += comp;
      first = false;
    }
    out_ += ')';
  }

  // Each branch that leaves a group open pushes one entry, which the matching ")" pops again. A
  // new group starts with the setting around it, so a change inside ends with that group.
  void open_group() {
    const bool inherited = unicode();
    if (i_ + 1 >= p_.size() || p_[i_ + 1] != '?') {
      unicode_.push_back(inherited);
      out_ += '(';
      ++i_;
      return;
    }
    // "(?<name>" (not a look-behind) is RE2's "(?P<name>".
    if (i_ + 2 < p_.size() && p_[i_ + 2] == '<' && i_ + 3 < p_.size() && p_[i_ + 3] != '=' && p_[i_ + 3] != '!') {
      unicode_.push_back(inherited);
      out_ += "(?P<";
      i_ += 3;
      return;
    }
    // Flags: letters and one "-" up to ":" or ")".
    std::size_t j = i_ + 2;
    while (j < p_.size() && (std::isalpha(static_cast<unsigned char>(p_[j])) || p_[j] == '-')) ++j;
    if (j >= p_.size() || (p_[j] != ':' && p_[j] != ')')) {
      // Not a flag group (a look-around, "(?P<", ...): copied, RE2 judges it.
      unicode_.push_back(inherited);
      out_ += "(?";
      i_ += 2;
      return;
    }
    bool unicode_flag = inherited;
    bool negative = false;
    std::string on, off;
    // "(?i-us:" gives on = "i", off = "s" and Unicode off, and is written as "(?i-s:". The "u"
    // must not reach RE2, which rejects it.
    for (std::size_t k = i_ + 2; k < j; ++k) {
      const char f = p_[k];
      if (f == '-') {
        negative = true;
      } else if (f == 'u') {
        unicode_flag = !negative;
      } else {
        (negative ? off : on) += f;
      }
    }
    std::string flags = on;
    if (!off.empty()) flags += "-" + off;
    if (p_[j] == ':') {
      unicode_.push_back(unicode_flag);
      out_ += "(?" + flags + ":";
    } else {
      // Nothing is pushed because the ")" of this form is consumed below and never reaches the
      // pop. In "(a(?-u)\d)\d" the first \d stays ASCII and the second becomes \p{Nd}. A group
      // with no flags left, such as "(?u)", produces no output.
      unicode_.back() = unicode_flag;  // to the end of the enclosing group
      if (!flags.empty()) out_ += "(?" + flags + ")";
    }
    i_ = j + 1;
  }

  std::string_view p_;
  std::size_t i_ = 0;
  std::string out_;
  // One entry for the pattern itself plus one for each open group; the last one applies at the
  // current position.
  std::vector<bool> unicode_;
  bool in_class_ = false;
  bool negated_ = false;
  std::string class_open_;
  std::string body_;
  // Each entry is a complete "[^...]" class, ready to stand as one branch of the alternation.
  std::vector<std::string> complements_;
};

}  // namespace

TranslationError TranslationError::unsupported(std::string_view what) { return make<Kind::unsupported>(what); }

boost::system::result<std::string, TranslationError> translate_for_re2(std::string_view pattern) {
  return Translator(pattern).run();
}

}  // namespace vhb::policy
