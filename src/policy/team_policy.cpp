/*
 * Decides whether a signed team policy may apply, by rebuilding the bytes the administrator signed
 * and checking them against the enrolled key. Verification goes from cheap text and length checks
 * to the signature, and ends by compiling the clipboard patterns. The signed bytes come from
 * serialising a payload record, so signer and verifier must produce identical JSON.
 */
#include "policy/team_policy.hpp"

#include "codec/api.hpp"
#include "codec/base64.hpp"
#include "codec/text.hpp"
#include "policy/clipboard_pattern.hpp"
#include "policy/ed25519.hpp"
#include "wire/constants.hpp"

namespace vhb::policy {

namespace {

// What the administrator signs; the signer's key is not part of it.
struct SigningPayload {
  // Part of the signed bytes, so a signature made over a payload with another context does not
  // verify here.
  std::string context;
  std::string organization;
  Policy policy;
  std::uint64_t issued_at = 0;
};

// The field names and their order shape the JSON that is signed; renaming or reordering one makes
// existing signatures fail.
constexpr auto codec_record(codec::tag<SigningPayload>) {
  return codec::record<SigningPayload>("SigningPayload", codec::field("context", &SigningPayload::context),
                                       codec::field("organization", &SigningPayload::organization),
                                       codec::field("policy", &SigningPayload::policy),
                                       codec::field("issued_at", &SigningPayload::issued_at));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  std::string_view t = codec::trim_white_space(text);
  while (!t.empty() && t.back() == '=') t.remove_suffix(1);
  // The strict decoder wants the padding back; a text of 4n+1 symbols stays refused.
  std::string padded(t);
  while (padded.size() % 4 != 0 && padded.size() % 4 != 1) padded += '=';
  // A 32-byte key without padding has 43 symbols and gets one "=" to reach 44. Five symbols leave
  // a remainder of 1, get no padding and are refused by the decoder.
  auto bytes = codec::base64_decode(padded);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool is_valid_admin_key(std::string_view text) {
  auto key = decode_base64(text);
  // The length must be checked before the fixed-size span is built, which would otherwise cover
  // memory outside the vector.
  if (!key || key->size() != kEd25519KeySize) return false;
  return is_ed25519_point(std::span<const std::uint8_t, kEd25519KeySize>(key->data(), kEd25519KeySize));
}

std::vector<std::uint8_t> team_policy_signing_bytes(std::string_view organization, const Policy& policy,
                                                    std::uint64_t issued_at) {
  const SigningPayload payload{std::string(wire::kTeamPolicyContext), std::string(organization), policy, issued_at};
  const std::string text = codec::to_json(payload);
  return {text.begin(), text.end()};
}

boost::system::result<Policy, TeamError> verify_team_policy(const SignedPolicy& signed_policy,
                                                            std::string_view enrolled_admin_key) {
  // Compared as text, not as decoded bytes: the same key with and without its trailing "=" counts
  // as different.
  if (codec::trim_white_space(signed_policy.admin_key) != codec::trim_white_space(enrolled_admin_key)) {
    return TeamError::failed("this policy was signed by a different organisation");
  }
  if (!is_valid_admin_key(enrolled_admin_key)) return TeamError::failed("invalid admin key");
  // Needs no check of its own, since is_valid_admin_key has just decoded the same text.
  const auto key = decode_base64(enrolled_admin_key);
  auto signature = decode_base64(signed_policy.signature);
  if (!signature || signature->size() != kEd25519SignatureSize) return TeamError::failed("invalid signature");
  const auto message =
      team_policy_signing_bytes(signed_policy.organization, signed_policy.policy, signed_policy.issued_at);
  if (!verify_ed25519(std::span<const std::uint8_t, kEd25519KeySize>(key->data(), kEd25519KeySize), message,
                      std::span<const std::uint8_t, kEd25519SignatureSize>(signature->data(), kEd25519SignatureSize))) {
    return TeamError::failed("signature does not match \u2014 the policy was altered");
  }
  // scan_sensitive_text blocks nothing when a policy's patterns fail to compile, so a bad pattern
  // has to stop the policy here, even under a valid signature.
  if (auto patterns = compile_clipboard_patterns(signed_policy.policy); !patterns) {
    return TeamError::failed(patterns.error().display());
  }
  return signed_policy.policy;
}

}  // namespace vhb::policy
