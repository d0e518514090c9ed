// Keeping sensitive content out of texts that leave or enter the clipboard.
// Patterns are compiled afresh on every scan (no cache): policies change
// rarely, texts are short, and RE2 compiles these in microseconds.
#include "policy/clipboard_pattern.hpp"
#include "policy/policy.hpp"
#include "policy/scan_text.hpp"

namespace vhb::policy {

namespace {

std::string_view label_of(std::string_view name) {
  if (name == kKindEmail) return "e-mail address";
  if (name == kKindPhone) return "phone number";
  if (name == kKindCard) return "card number";
  if (name == kKindResidentNumber) return "주민등록번호";
  return "sensitive pattern";
}

bool finds(const ClipboardPattern& pattern, std::string_view text, const ScanTexts& forms) {
  if (pattern.name == kKindCard) return contains_card_number(forms.collapsed);
  if (pattern.name == kKindResidentNumber || pattern.name == kKindPhone) return pattern.search(forms.collapsed);
  return pattern.search(text) || pattern.search(forms.folded);
}

}  // namespace

std::optional<std::string> Policy::scan_sensitive_text(std::string_view text) const {
  // A policy that passed loading always compiles; one that does not blocks nothing.
  auto patterns = compile_clipboard_patterns(*this);
  if (!patterns || patterns->empty()) return std::nullopt;
  const ScanTexts forms = fold_text_for_scan(text);
  for (const auto& p : *patterns) {
    if (finds(p, text, forms)) return "blocked by your organisation's policy (" + std::string(label_of(p.name)) + ")";
  }
  return std::nullopt;
}

}  // namespace vhb::policy
