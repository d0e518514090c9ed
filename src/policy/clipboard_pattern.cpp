/*
 * Turns clipboard_block entries into compiled RE2 matchers. An entry is first looked up among the
 * built-in kind names; failing that, it is taken as an expression, with or without "re:". Either
 * way the text gets the Unicode flag, passes through translate_for_re2 and is compiled, and errors
 * from both steps come back as a PolicyError carrying the entry.
 */
#include "policy/clipboard_pattern.hpp"

#include <re2/re2.h>

#include <array>
#include <utility>

#include "codec/text.hpp"
#include "policy/re2_translation.hpp"

namespace vhb::policy {

namespace {

struct KindNames {
  std::string_view kind;
  std::span<const std::string_view> names;
};

// Names in these tables must be in the form canonical_pattern_kind produces, lower case with "_";
// one written "e-mail" could not match.
constexpr std::array<std::string_view, 4> kEmailNames = {"email", "e_mail", "email_address", "이메일"};
constexpr std::array<std::string_view, 8> kPhoneNames = {"phone",        "mobile",   "kr_phone",   "kr_mobile",
                                                         "phone_number", "전화번호", "휴대폰번호", "휴대전화번호"};
constexpr std::array<std::string_view, 13> kCardNames = {
    "pan",          "card",         "cards",        "kr_card", "debit_card", "card_number", "credit_card",
    "card_numbers", "credit_cards", "payment_card", "카드",    "카드번호",   "신용카드"};
constexpr std::array<std::string_view, 5> kResidentNames = {"rrn", "kr_rrn", "resident_registration_number", "주민번호",
                                                            "주민등록번호"};

const std::array<KindNames, 4>& kind_table() {
  static const std::array<KindNames, 4> table = {{{kKindEmail, kEmailNames},
                                                  {kKindPhone, kPhoneNames},
                                                  {kKindCard, kCardNames},
                                                  {kKindResidentNumber, kResidentNames}}};
  return table;
}

constexpr std::string_view kUnicodeFlag = "(?u)";
constexpr std::string_view kExpressionPrefix = "re:";

}  // namespace

// A pattern without an expression matches nothing.
bool ClipboardPattern::search(std::string_view text) const {
  return expression && RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *expression);
}

std::optional<std::string_view> canonical_pattern_kind(std::string_view entry) {
  std::string key(codec::trim_white_space(entry));
  // " Credit-Card " becomes credit_card and so names the card kind. Only ASCII bytes change, which
  // leaves the UTF-8 of the Korean names intact.
  for (auto& c : key) {
    if (c == '-' || c == ' ') c = '_';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& row : kind_table())
    for (auto name : row.names)
      if (name == key) return row.kind;
  return std::nullopt;
}

std::string_view builtin_expression(std::string_view kind) {
  if (kind == kKindEmail) return R"([\w.+-]+@[\w-]+\.[\w.-]+)";
  // RE2 has no lookaround, so the neighbouring non-digit is matched as part of the result. It
  // keeps a phone number from being found inside a longer row of digits.
  if (kind == kKindPhone) return R"((?:^|[^0-9])01[016789]-?\d{3,4}-?\d{4}(?:$|[^0-9]))";
  // Counts 13 to 19 digits, each with an optional dash after it; no check digit is computed.
  if (kind == kKindCard) return R"((?:^|[^0-9])(?:\d-?){13,19}(?:$|[^0-9]))";
  // The month must be 01 to 12, the day 01 to 31, and the digit after the optional dash 1 to 8,
  // which rules out many other 13-digit numbers.
  if (kind == kKindResidentNumber) {
    return R"((?:^|[^0-9])\d{2}(0[1-9]|1[0-2])(0[1-9]|[12]\d|3[01])-?[1-8]\d{6}(?:$|[^0-9]))";
  }
  return {};
}

boost::system::result<ClipboardPattern, PolicyError> compile_clipboard_pattern(std::string_view entry) {
  // Kind names win over expressions: "card" selects the built-in kind, while "re:card" searches
  // for the word itself.
  const auto kind = canonical_pattern_kind(entry);
  ClipboardPattern pattern;
  pattern.name = kind ? std::string(*kind) : std::string(entry);
  std::string_view expression = entry;
  if (kind) {
    expression = builtin_expression(*kind);
  } else if (entry.starts_with(kExpressionPrefix)) {
    expression.remove_prefix(kExpressionPrefix.size());
  }
  auto translated = translate_for_re2(std::string(kUnicodeFlag) + std::string(expression));
  if (!translated) return PolicyError::pattern(entry, translated.error().display());
  RE2::Options options;
  // RE2 would otherwise log a bad expression itself; the error is returned instead.
  options.set_log_errors(false);
  // Copies of the pattern share this one compiled expression.
  auto re = std::make_shared<const RE2>(*translated, options);
  // RE2 reports a failed compile through ok() and does not throw, so this must be tested before
  // the expression is stored.
  if (!re->ok()) return PolicyError::pattern(entry, re->error());
  pattern.expression = std::move(re);
  return pattern;
}

boost::system::result<std::vector<ClipboardPattern>, PolicyError> compile_clipboard_patterns(const Policy& policy) {
  std::vector<ClipboardPattern> out;
  out.reserve(policy.clipboard_block.size());
  for (const auto& entry : policy.clipboard_block) {
    auto p = compile_clipboard_pattern(entry);
    if (!p) return p.error();
    out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace vhb::policy
