/*
 * Builds addresses from raw bytes and computes IPv4 broadcasts, without asking the system.
 */
#include "platform/network_interfaces.hpp"

namespace vhb::platform {

IpAddressBytes IpAddressBytes::v4(std::array<std::uint8_t, 4> b) {
  IpAddressBytes a;
  a.family = Family::V4;
  // The other twelve bytes stay zero; operator== compares all sixteen.
  for (std::size_t i = 0; i < 4; ++i) a.bytes[i] = b[i];
  return a;
}

IpAddressBytes IpAddressBytes::v6(std::array<std::uint8_t, 16> b) {
  IpAddressBytes a;
  a.family = Family::V6;
  a.bytes = b;
  return a;
}

std::array<std::uint8_t, 4> directed_broadcast(std::array<std::uint8_t, 4> address,
                                               std::array<std::uint8_t, 4> netmask) {
  std::array<std::uint8_t, 4> out{};
  // Address byte 20 under mask byte 240 gives 20 | 15 = 31.
  for (std::size_t i = 0; i < 4; ++i)
    out[i] = static_cast<std::uint8_t>(address[i] | static_cast<std::uint8_t>(~netmask[i]));
  return out;
}

}  // namespace vhb::platform
