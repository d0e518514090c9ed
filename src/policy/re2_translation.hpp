#pragma once
// Organisation patterns are written for an engine whose "(?u)" flag (on by
// default) makes \d, \w and \s Unicode classes. RE2 refuses the "u" flag and
// reads those classes as ASCII, so each pattern is rewritten first:
//   - "u" is removed from every flag group ("(?u)" disappears, "(?iu:" becomes "(?i:");
//     "(?-u)" turns the rewriting off for the rest of its group, as it turns Unicode off;
//   - \d \D become \p{Nd} \P{Nd}; \w \s become the Unicode word and white-space sets,
//     \W \S their complements, inside character classes too ("[\w.-]" keeps its extras);
//   - "(?<name>" becomes "(?P<name>".
// RE2's \b stays an ASCII word boundary: RE2 has no look-around to express a Unicode one.
#include <boost/system/result.hpp>
#include <string>
#include <string_view>

#include "error/shape.hpp"

namespace vhb::policy {

// A pattern that has no RE2 form: a complement class (\W, \S) inside a negated
// class, or a class set operation (&&, --, ~~).
class TranslationError : public error::Shape<TranslationError> {
 public:
  enum class Kind : std::uint8_t { unsupported };
  static constexpr error::KindText<Kind> kTexts[] = {{Kind::unsupported, "{}"}};

  static TranslationError unsupported(std::string_view what);
};

boost::system::result<std::string, TranslationError> translate_for_re2(std::string_view pattern);

}  // namespace vhb::policy
