#pragma once
// The organisation's rules for this PC, the enrolment in a team and a team
// policy as its administrator signed it. Read from JSON objects or from arrays
// in field order; unknown keys are skipped, a repeated key is refused.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "protocol/capability.hpp"

namespace vhb::policy {

struct Policy {
  std::optional<std::string> organization;
  std::vector<protocol::Capability> disabled_capabilities;
  std::optional<std::uint64_t> max_file_bytes;
  std::vector<std::string> blocked_extensions;
  std::vector<std::string> allowed_extensions;
  std::vector<std::string> clipboard_block;
  bool lan_only = false;
  bool audit_required = false;
  std::vector<std::string> allowed_fingerprints;

  bool operator==(const Policy&) const = default;

  // A JSON value with all nine keys (objects of a tree keep their keys in byte order).
  nlohmann::json serialize() const;

  // The three readers differ only in their input; each gives the whole record or the reader's text.
  static codec::Result<Policy> from_value(const nlohmann::json& value);
  // Params held back until the method was known arrive as the same parsed tree.
  static codec::Result<Policy> deserialize(const nlohmann::json& buffered);
  // JSON text, nesting limited to 128 levels; errors end with " at line L column C".
  static codec::Result<Policy> from_json_text(std::string_view text);

  // 0 to 8 for the nine keys compared exactly, 9 (skipped) for any other key.
  static std::size_t field_index(std::string_view key);
  static std::size_t field_index_bytes(std::span<const std::uint8_t> key);

  // Nothing when a received file of this name may come in, else the refusal text.
  std::optional<std::string> check_file_name(std::string_view name) const;

  // The machine-wide policy combined with the team policy, member by member.
  static Policy merge(Policy machine, Policy team);
  // Whether a device of this fingerprint may pair (ASCII case ignored).
  bool allows_fingerprint(std::string_view fingerprint) const;
  // The refusal "blocked by your organisation's policy (<label>)" for the first
  // clipboard_block pattern that finds something in `text`, else nothing.
  std::optional<std::string> scan_sensitive_text(std::string_view text) const;
};

// The number of Policy fields; field_index gives it for keys that are skipped.
inline constexpr std::size_t kPolicyFieldCount = 9;

constexpr auto codec_record(codec::tag<Policy>) {
  constexpr codec::FieldOptions d{.default_if_missing = true};
  return codec::record<Policy>(
      "Policy", codec::RecordOptions{.positional = true}, codec::field("organization", &Policy::organization, d),
      codec::field("disabled_capabilities", &Policy::disabled_capabilities, d),
      codec::field("max_file_bytes", &Policy::max_file_bytes, d),
      codec::field("blocked_extensions", &Policy::blocked_extensions, d),
      codec::field("allowed_extensions", &Policy::allowed_extensions, d),
      codec::field("clipboard_block", &Policy::clipboard_block, d), codec::field("lan_only", &Policy::lan_only, d),
      codec::field("audit_required", &Policy::audit_required, d),
      codec::field("allowed_fingerprints", &Policy::allowed_fingerprints, d));
}

struct Enrollment {
  std::string organization;
  std::string admin_key;  // base64 of the administrator's Ed25519 public key, as entered
  std::uint64_t enrolled_at = 0;

  bool operator==(const Enrollment&) const = default;

  nlohmann::json serialize() const;
  static codec::Result<Enrollment> from_value(const nlohmann::json& value);
  static codec::Result<Enrollment> from_json_text(std::string_view text);
};

constexpr auto codec_record(codec::tag<Enrollment>) {
  return codec::record<Enrollment>(
      "Enrollment", codec::RecordOptions{.positional = true}, codec::field("organization", &Enrollment::organization),
      codec::field("admin_key", &Enrollment::admin_key), codec::field("enrolled_at", &Enrollment::enrolled_at));
}

struct SignedPolicy {
  std::string organization;
  Policy policy;
  std::uint64_t issued_at = 0;
  std::string admin_key;  // base64, 32 bytes
  std::string signature;  // base64, 64 bytes

  bool operator==(const SignedPolicy&) const = default;

  nlohmann::json serialize() const;
  static codec::Result<SignedPolicy> from_value(const nlohmann::json& value);
  static codec::Result<SignedPolicy> from_json_text(std::string_view text);
};

constexpr auto codec_record(codec::tag<SignedPolicy>) {
  return codec::record<SignedPolicy>(
      "SignedPolicy", codec::RecordOptions{.positional = true},
      codec::field("organization", &SignedPolicy::organization), codec::field("policy", &SignedPolicy::policy),
      codec::field("issued_at", &SignedPolicy::issued_at), codec::field("admin_key", &SignedPolicy::admin_key),
      codec::field("signature", &SignedPolicy::signature));
}

// Extension lists as the combined policy holds them: white space trimmed,
// leading dots removed, A-Z lowered, empty entries dropped.
std::vector<std::string> normalize_extension_list(const std::vector<std::string>& list);

}  // namespace vhb::policy
