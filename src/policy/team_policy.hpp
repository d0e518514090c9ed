#pragma once
// Team policies signed by the organisation's administrator with Ed25519: the
// exact bytes signed, the base64 rule for keys and signatures, and the checks
// a signed policy passes before it applies.
#include <boost/system/result.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "policy/policy.hpp"
#include "policy/team_error.hpp"

namespace vhb::policy {

// White space trimmed, trailing "=" removed, then the standard alphabet
// without padding; any other character, a last group of one character or
// leftover bits that are not zero fail.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// Base64 of 32 bytes that are an Ed25519 curve point.
bool is_valid_admin_key(std::string_view text);

// Compact JSON {"context","organization","policy","issued_at"} as UTF-8 bytes;
// the policy's lists in stored order, unnormalised.
std::vector<std::uint8_t> team_policy_signing_bytes(std::string_view organization, const Policy& policy,
                                                    std::uint64_t issued_at);

// The checks, first failure wins: signer key equals the enrolled key (as
// trimmed text), the enrolled key is valid, the signature is 64 bytes of
// base64, the signature verifies, the clipboard patterns compile. Gives a copy
// of the policy.
boost::system::result<Policy, TeamError> verify_team_policy(const SignedPolicy& signed_policy,
                                                            std::string_view enrolled_admin_key);

}  // namespace vhb::policy
