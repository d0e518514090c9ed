#pragma once
// What the pairing handshake derives from the invitation and from itself:
// the pre-shared key, the prologue and the short authentication string.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "crypto/secret.hpp"

namespace vhb::pairing {

inline constexpr std::size_t kPairingPskSize = 32;

// BLAKE3 key derivation with the pairing label over the invitation's secret.
crypto::SecretArray<kPairingPskSize> derive_pairing_psk(std::span<const std::uint8_t> secret);

// The pairing label followed by the pairing id: 30 bytes for a 16-byte id.
std::vector<std::uint8_t> pairing_prologue(std::span<const std::uint8_t> id);

// The number the SAS shows: the first 4 bytes (big endian) of the BLAKE3
// key derivation with the SAS label over the handshake hash, mod 1,000,000.
std::uint32_t sas_number(std::span<const std::uint8_t> handshake_hash);

// n as "ddd ddd" (042 917 for 42,917).
std::string sas_text(std::uint32_t n);

// sas_text(sas_number(handshake_hash)).
std::string derive_sas(std::span<const std::uint8_t> handshake_hash);

}  // namespace vhb::pairing
