/*
 * Builds device ids and beacon records from a small seed, so that a test can recompute an expected
 * value.
 */
#pragma once
// Records and ids shared by the discovery tests.
#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>

#include "discovery/beacon_record.hpp"

namespace vhb::discovery::test {

// Byte i is seed * 31 + i modulo 256: seed 1 gives 31, 32, 33 and so on. Different seeds differ in
// every byte.
inline identity::DeviceId device_id(std::uint8_t seed) {
  identity::DeviceId id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<std::uint8_t>(seed * 31 + i);
  return id;
}

// Pass std::nullopt for a port the device does not offer.
inline BeaconRecord record(std::uint8_t seed, std::optional<std::uint16_t> quic = 47821,
                           std::optional<std::uint16_t> tcp = 47822, std::string name = "Desk") {
  BeaconRecord r;
  r.device_id = device_id(seed);
  r.name = std::move(name);
  r.device_type = identity::DeviceType::Desktop;
  r.platform = identity::Platform::Linux;
  r.quic_port = quic;
  r.tcp_port = tcp;
  return r;
}

inline boost::asio::ip::address ip(const char* text) { return boost::asio::ip::make_address(text); }

}  // namespace vhb::discovery::test
