/*
 * Converts policies, enrolments and signed policies to and from JSON through the codec, and
 * applies a policy's extension rules to file names. The parsing calls hand back the codec's
 * result, so a failure reaches the caller as an error value. Policy keys are also mapped to fixed
 * field positions.
 */
#include "policy/policy.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "codec/api.hpp"
#include "codec/text.hpp"

namespace vhb::policy {

namespace {

template <class T>
nlohmann::json as_value(const T& v) {
  nlohmann::json out;
  codec::to_json_value(v, out);
  return out;
}

// A key's position here is the index field_index returns, so the order matters. A name too few
// would still compile and leave an empty view that an empty key matches.
constexpr std::array<std::string_view, kPolicyFieldCount> kPolicyKeys = {
    "organization",       "disabled_capabilities", "max_file_bytes",
    "blocked_extensions", "allowed_extensions",    "clipboard_block",
    "lan_only",           "audit_required",        "allowed_fingerprints"};

// The extension of a received file name: after the last dot, once trailing
// dots and spaces are ignored; A-Z lowered; empty when no dot remains.
std::string extension_of(std::string_view name) {
  // Windows drops trailing dots and spaces when it creates a file, so "a.EXE. " has to count as
  // "exe". A name made only of them has no extension.
  const auto end = name.find_last_not_of(". ");
  const std::string_view kept = end == std::string_view::npos ? std::string_view{} : name.substr(0, end + 1);
  const auto dot = kept.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(kept.substr(dot + 1));
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

}  // namespace

nlohmann::json Policy::serialize() const { return as_value(*this); }

codec::Result<Policy> Policy::from_value(const nlohmann::json& value) { return codec::from_json_value<Policy>(value); }

codec::Result<Policy> Policy::deserialize(const nlohmann::json& buffered) { return from_value(buffered); }

codec::Result<Policy> Policy::from_json_text(std::string_view text) { return codec::from_json<Policy>(text); }

std::size_t Policy::field_index(std::string_view key) {
  for (std::size_t i = 0; i < kPolicyKeys.size(); ++i)
    if (kPolicyKeys[i] == key) return i;
  // One past the last index means the key is unknown; test for it before using the result as an
  // index.
  return kPolicyFieldCount;
}

std::size_t Policy::field_index_bytes(std::span<const std::uint8_t> key) { return field_index(codec::as_text(key)); }

std::optional<std::string> Policy::check_file_name(std::string_view name) const {
  const std::string ext = extension_of(name);
  // Blocking is checked first, so an extension on both lists is refused. The comparison is exact:
  // a list entry matches only in lower case and without its dot.
  for (const auto& blocked : blocked_extensions)
    if (blocked == ext) return std::string(name) + ": ." + ext + " files are blocked by your organisation";
  // An empty allow list permits whatever is not blocked. Once it has entries, a name without an
  // extension is refused too, unless the list holds an empty string.
  if (allowed_extensions.empty()) return std::nullopt;
  for (const auto& allowed : allowed_extensions)
    if (allowed == ext) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < allowed_extensions.size(); ++i) {
    if (i) joined += ", ";
    joined += allowed_extensions[i];
  }
  return std::string(name) + ": only " + joined + " files are allowed";
}

nlohmann::json Enrollment::serialize() const { return as_value(*this); }

codec::Result<Enrollment> Enrollment::from_value(const nlohmann::json& value) {
  return codec::from_json_value<Enrollment>(value);
}

codec::Result<Enrollment> Enrollment::from_json_text(std::string_view text) {
  return codec::from_json<Enrollment>(text);
}

nlohmann::json SignedPolicy::serialize() const { return as_value(*this); }

codec::Result<SignedPolicy> SignedPolicy::from_value(const nlohmann::json& value) {
  return codec::from_json_value<SignedPolicy>(value);
}

codec::Result<SignedPolicy> SignedPolicy::from_json_text(std::string_view text) {
  return codec::from_json<SignedPolicy>(text);
}

}  // namespace vhb::policy
