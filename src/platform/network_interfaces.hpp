#pragma once
// The machine's network interfaces: one entry per unicast address of each
// adapter, in the order the system lists them. Read afresh on every call.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <boost/system/result.hpp>

namespace vhb::platform {

// An IPv4 or IPv6 address as bytes (network order); only the first four
// bytes count for IPv4.
struct IpAddressBytes {
  enum class Family : std::uint8_t { V4, V6 };
  Family family = Family::V4;
  std::array<std::uint8_t, 16> bytes{};

  static IpAddressBytes v4(std::array<std::uint8_t, 4> b);
  static IpAddressBytes v6(std::array<std::uint8_t, 16> b);
  bool is_v4() const { return family == Family::V4; }
  std::array<std::uint8_t, 4> v4_bytes() const { return {bytes[0], bytes[1], bytes[2], bytes[3]}; }
  bool operator==(const IpAddressBytes&) const = default;
};

struct InterfaceAddress {
  // The name the user sees; on Linux the interface name ("eth0", "wlp2s0").
  std::string adapter_name;
  unsigned index = 0;  // the system's interface index
  IpAddressBytes address;
  // IPv4 only: the address with every host bit set, when the prefix is known.
  std::optional<std::array<std::uint8_t, 4>> broadcast;
  // Operationally up (administratively up and the link running).
  bool up = false;
  bool loopback = false;
  bool multicast = false;
  bool point_to_point = false;

  bool operator==(const InterfaceAddress&) const = default;
};

// Every unicast address in the preferred state (IPv6 addresses that are
// tentative, deprecated or failed duplicate detection are left out), or the
// system's error when the enumeration fails.
boost::system::result<std::vector<InterfaceAddress>, std::error_code> enumerate_interface_addresses();

// The directed broadcast address of `address` under `netmask` (host bits set).
std::array<std::uint8_t, 4> directed_broadcast(std::array<std::uint8_t, 4> address,
                                               std::array<std::uint8_t, 4> netmask);

}  // namespace vhb::platform
