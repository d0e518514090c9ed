#pragma once
// The matchers of a policy's clipboard_block entries: one of the four built-in
// kinds of sensitive content (under any of their accepted names), "re:" and a
// regular expression, or any other text taken as a regular expression.
// Expressions run on RE2, linear in the text whatever an administrator wrote.
#include <boost/system/result.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "policy/policy.hpp"
#include "policy/policy_error.hpp"

namespace re2 {
class RE2;
}

namespace vhb::policy {

// The canonical kind names.
inline constexpr std::string_view kKindEmail = "email";
inline constexpr std::string_view kKindPhone = "kr_phone";
inline constexpr std::string_view kKindCard = "card";
inline constexpr std::string_view kKindResidentNumber = "kr_rrn";

struct ClipboardPattern {
  // The kind name for a built-in kind, otherwise the entry exactly as written.
  std::string name;
  std::shared_ptr<const re2::RE2> expression;

  // Whether the expression finds a match anywhere in `text`.
  bool search(std::string_view text) const;
};

// The kind an entry names (trimmed, "-" and " " read as "_", A-Z lowered), if any.
std::optional<std::string_view> canonical_pattern_kind(std::string_view entry);

// The expression text of a built-in kind (compiled with "(?u)" in front).
std::string_view builtin_expression(std::string_view kind);

boost::system::result<ClipboardPattern, PolicyError> compile_clipboard_pattern(std::string_view entry);

// Every entry in order; the first that fails ends it with its message.
boost::system::result<std::vector<ClipboardPattern>, PolicyError> compile_clipboard_patterns(const Policy& policy);

}  // namespace vhb::policy
