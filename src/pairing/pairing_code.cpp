/*
 * Makes and formats six-digit codes and turns a typed one into an invitation. code_invitation
 * normalises the digits and passes them to derive_code_keys, whose result depends only on the
 * host's id and the digits, so both devices reach the same pairing id and secret without
 * exchanging them.
 */
#include "pairing/pairing_code.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "crypto/blake3.hpp"
#include "crypto/secret.hpp"
#include "wire/constants.hpp"

namespace vhb::pairing {

// A draw of 3,000,042 leaves 42 and gives "000042".
std::string code_digits(std::uint32_t draw) { return fmt::format("{:06}", draw % kCodeSpace); }

std::string display_code(std::string_view digits) {
  return fmt::format("{} {}", digits.substr(0, 3), digits.substr(3));
}

CodeKeys derive_code_keys(const identity::DeviceId& host, std::string_view digits) {
  std::array<std::uint8_t, identity::kDeviceIdSize + kCodeDigits> input{};
  std::ranges::copy(host.bytes, input.begin());
  // Cut to six characters so that the copy cannot run past input; a shorter string would leave
  // zero bytes at the end.
  std::ranges::copy(digits.substr(0, kCodeDigits), input.begin() + identity::kDeviceIdSize);
  CodeKeys keys;
  crypto::SecretArray<crypto::blake3_digest_size> id_output;
  // The two labels give different outputs for the same input: the id is written to the stream
  // ahead of the handshake, while the secret only feeds the pre-shared key.
  crypto::blake3_derive_key(wire::kPairingCodeIdLabel, input, id_output.span());
  std::copy_n(id_output.begin(), kPairingIdSize, keys.id.begin());
  crypto::SecretArray<kPairingSecretSize> secret;
  crypto::blake3_derive_key(wire::kPairingCodeSecretLabel, input, secret.span());
  keys.secret.assign(secret.span());
  return keys;
}

PairingResult<PairingOfferPayload> code_invitation(const identity::DeviceId& host, std::string_view digits,
                                                   std::vector<transport::PeerEndpoint> hints) {
  std::string plain;
  // "123 456" has seven characters with the space at index 3. Another separator, as in "123-456",
  // stays in and fails the length check below.
  if (digits.size() == kCodeDigits + 1 && digits[3] == ' ') {
    plain = std::string(digits.substr(0, 3)) + std::string(digits.substr(4));
  } else {
    plain = std::string(digits);
  }
  const bool six_digits =
      plain.size() == kCodeDigits && std::ranges::all_of(plain, [](char c) { return c >= '0' && c <= '9'; });
  if (!six_digits) return PairingError::invalid_code("expected six digits");
  CodeKeys keys = derive_code_keys(host, plain);
  PairingOfferPayload invitation;
  invitation.v = kCodeEntryVersion;
  invitation.id.assign(keys.id.begin(), keys.id.end());
  invitation.secret = std::move(keys.secret);
  invitation.hints = std::move(hints);
  // With this maximum expired_for_initiator returns false without reading the clock.
  invitation.expires_at = std::numeric_limits<std::uint64_t>::max();
  invitation.host_id = host;
  return invitation;
}

}  // namespace vhb::pairing
