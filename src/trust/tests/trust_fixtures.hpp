#pragma once
// Devices with fixed keys for the trust store tests.
#include <string>

#include "identity/device_info.hpp"
#include "identity/public_key.hpp"
#include "trust/trusted_device.hpp"

namespace vhb::trust::test {

// The public key 32 bytes of `seed`, with its id.
inline identity::DeviceInfo device_info(std::uint8_t seed, std::string name = "Device") {
  identity::DeviceInfo info;
  info.public_key.fill(seed);
  info.device_id = identity::device_id_from_public_key(info.public_key);
  info.device_type = identity::DeviceType::Phone;
  info.platform = identity::Platform::Android;
  info.device_name = std::move(name);
  info.created_at = 1'700'000'000;
  return info;
}

// The first seed from `from` whose id text begins with a digit (or with a letter).
inline std::uint8_t seed_whose_id_starts_with_digit(bool digit, std::uint8_t from = 1) {
  for (std::uint8_t s = from;; ++s) {
    const char c = identity::encode_device_id(device_info(s).device_id)[0];
    if ((c >= '0' && c <= '9') == digit) return s;
  }
}

inline transport::PeerEndpoint socket_endpoint(transport::TransportKind kind, std::string_view addr) {
  return {kind, transport::PeerAddress::socket(*transport::SocketAddress::parse(addr))};
}

}  // namespace vhb::trust::test
