#pragma once
// This machine's local network addresses, as discovery needs them: where
// beacons go, and at which IPv4 addresses other devices can reach it. Nothing
// is cached: each call reads the interfaces afresh.
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/network_interfaces.hpp"

namespace vhb::discovery {

// Whether an adapter name names a hypervisor switch, container network, VPN or
// overlay tunnel, Bluetooth networking and the like (ASCII letters compared
// without case). Such adapters get no beacons and their addresses rank last.
bool is_virtual_adapter(std::string_view adapter_name);

// 255.255.255.255 first, then the directed broadcast address of every usable
// IPv4 interface, each once, all with `port`. Never empty.
std::vector<boost::asio::ip::udp::endpoint> beacon_destinations(std::uint16_t port);

// The private and link-local IPv4 addresses of this machine, best first:
// the primary route's address on a physical adapter, other physical ones,
// virtual adapters' ones, link-local ones; 127.0.0.1 alone when there is none.
std::vector<boost::asio::ip::address_v4> local_ipv4_addresses();

// The steps of the two lists above on a given enumeration (for tests and for
// callers that already hold one).
std::vector<boost::asio::ip::udp::endpoint> beacon_destinations_from(
    std::span<const platform::InterfaceAddress> interfaces, std::uint16_t port);
std::vector<boost::asio::ip::address_v4> local_ipv4_addresses_from(
    std::span<const platform::InterfaceAddress> interfaces, std::optional<boost::asio::ip::address_v4> primary);

// The source address the system would use towards 192.0.2.1 (nothing is
// sent), when it is IPv4, not 0.0.0.0 and not loopback.
std::optional<boost::asio::ip::address_v4> primary_ipv4_address();

}  // namespace vhb::discovery
