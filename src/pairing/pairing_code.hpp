#pragma once
// Six-digit pairing codes: the digits, and the id and secret that both
// devices derive from the host's device id and the digits.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "identity/device_id.hpp"
#include "pairing/pairing_error.hpp"
#include "pairing/pairing_offer.hpp"

namespace vhb::pairing {

inline constexpr std::uint32_t kCodeSpace = 1'000'000;
inline constexpr std::size_t kCodeDigits = 6;

// The draw modulo 1,000,000 as six digits, zero-padded (000042 for 42).
std::string code_digits(std::uint32_t draw);

// "123456" shown as "123 456".
std::string display_code(std::string_view digits);

struct CodeKeys {
  std::array<std::uint8_t, kPairingIdSize> id{};  // the first 16 bytes of the code-id derivation
  OfferSecret secret;                             // the full 32 bytes of the code-secret derivation
};

// BLAKE3 key derivations with the code-id and code-secret labels over the
// host's device id followed by the six ASCII digits.
CodeKeys derive_code_keys(const identity::DeviceId& host, std::string_view digits);

// What the initiating device holds when its user typed a code shown by the
// host: a code entry (v 2) with the derived id and secret, the host's id and
// the endpoints to reach it. The digits may be given as "123456" or "123 456";
// anything else is InvalidCode "expected six digits". The host's key is not
// known, so it is checked only against host_id; the entry never expires on
// this side (the host judges that).
PairingResult<PairingOfferPayload> code_invitation(const identity::DeviceId& host, std::string_view digits,
                                                   std::vector<transport::PeerEndpoint> hints);

}  // namespace vhb::pairing
