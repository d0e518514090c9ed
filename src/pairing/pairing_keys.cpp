/*
 * Stateless derivations around the pairing handshake: the invitation's secret and id feed it
 * before it runs, and its hash gives the digits to compare afterwards.
 */
#include "pairing/pairing_keys.hpp"

#include <fmt/format.h>

#include <array>

#include "crypto/blake3.hpp"
#include "wire/constants.hpp"

namespace vhb::pairing {

crypto::SecretArray<kPairingPskSize> derive_pairing_psk(std::span<const std::uint8_t> secret) {
  crypto::SecretArray<kPairingPskSize> psk;
  crypto::blake3_derive_key(wire::kPairingLabel, secret, psk.span());
  return psk;
}

std::vector<std::uint8_t> pairing_prologue(std::span<const std::uint8_t> id) {
  const auto label = wire::kPairingLabel;
  std::vector<std::uint8_t> prologue(label.begin(), label.end());
  prologue.insert(prologue.end(), id.begin(), id.end());
  return prologue;
}

std::uint32_t sas_number(std::span<const std::uint8_t> handshake_hash) {
  crypto::SecretArray<4> head;
  crypto::blake3_derive_key(wire::kSasLabel, handshake_hash, head.span());
  // Each byte is widened to 32 unsigned bits before its shift, so no shift overflows a signed int.
  // Bytes 01 00 00 00 give 16,777,216, which the modulo cuts to 777,216.
  const std::uint32_t n = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                          (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
  return n % 1'000'000;
}

// The modulo on the upper group keeps it to three digits for larger n too: 1,234,567 gives 234
// 567.
std::string sas_text(std::uint32_t n) { return fmt::format("{:03} {:03}", n / 1000 % 1000, n % 1000); }

std::string derive_sas(std::span<const std::uint8_t> handshake_hash) { return sas_text(sas_number(handshake_hash)); }

}  // namespace vhb::pairing
