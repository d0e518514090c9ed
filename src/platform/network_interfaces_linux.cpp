// Linux: getifaddrs for the addresses, /proc for the state of IPv6 addresses
// (getifaddrs does not report whether an address is tentative or deprecated).
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "platform/file_contents.hpp"
#include "platform/network_interfaces.hpp"

namespace vhb::platform {

namespace {

// IFA_F_* flags of the kernel that keep an address out of the preferred state.
constexpr unsigned kDadFailed = 0x08;
constexpr unsigned kDeprecated = 0x20;
constexpr unsigned kTentative = 0x40;

// Returns -1 for a character that is not a hex digit, so the caller can tell it from a real 0.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The IPv6 addresses (with their interface index) that are not preferred, from
// the table of the calling thread's network namespace. An unreadable table
// leaves nothing out.
std::set<std::pair<unsigned, std::array<std::uint8_t, 16>>> unpreferred_ipv6() {
  // The index is part of the key because the same link-local address can exist on several
  // interfaces, preferred on one and tentative on another.
  std::set<std::pair<unsigned, std::array<std::uint8_t, 16>>> out;
  // Read whole with a close-on-exec descriptor (an ifstream's is not).
  const auto table = read_file_contents("/proc/thread-self/net/if_inet6");
  if (!table) return out;
  std::istringstream in(*table);
  std::string addr_hex, index_hex, prefix_hex, scope_hex, flags_hex, name;
  // Each row is six fields separated by white space; a row cut short at the end stops the loop and
  // adds nothing.
  while (in >> addr_hex >> index_hex >> prefix_hex >> scope_hex >> flags_hex >> name) {
    if (addr_hex.size() != 32) continue;
    std::array<std::uint8_t, 16> bytes{};
    bool ok = true;
    for (std::size_t i = 0; i < 16 && ok; ++i) {
      const int hi = hex_digit(addr_hex[2 * i]);
      const int lo = hex_digit(addr_hex[2 * i + 1]);
      ok = hi >= 0 && lo >= 0;
      // "fe" becomes (15 << 4) | 14 = 254. After a bad digit this value is meaningless, but ok is
      // already false, so the loop ends and the row is dropped.
      bytes[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    if (!ok) continue;
    // These columns are hexadecimal without a prefix: index "0a" is interface 10, and flags "40"
    // is kTentative.
    const unsigned long flags = std::strtoul(flags_hex.c_str(), nullptr, 16);
    const unsigned long index = std::strtoul(index_hex.c_str(), nullptr, 16);
    if ((flags & (kDadFailed | kDeprecated | kTentative)) != 0) out.emplace(static_cast<unsigned>(index), bytes);
  }
  return out;
}

}  // namespace

boost::system::result<std::vector<InterfaceAddress>, std::error_code> enumerate_interface_addresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::error_code(errno, std::generic_category());
  std::vector<InterfaceAddress> out;
  // Filled at the first IPv6 entry and reused for the rest of this call, so a host with only IPv4
  // never reads the table.
  std::set<std::pair<unsigned, std::array<std::uint8_t, 16>>> unpreferred;
  bool unpreferred_read = false;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // getifaddrs leaves ifa_addr null for an interface that has no address.
    if (it->ifa_addr == nullptr || it->ifa_name == nullptr) continue;
    const int family = it->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    InterfaceAddress entry;
    entry.adapter_name = it->ifa_name;
    entry.index = if_nametoindex(it->ifa_name);
    const unsigned flags = it->ifa_flags;
    entry.up = (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
    entry.loopback = (flags & IFF_LOOPBACK) != 0;
    entry.multicast = (flags & IFF_MULTICAST) != 0;
    entry.point_to_point = (flags & IFF_POINTOPOINT) != 0;
    if (family == AF_INET) {
      sockaddr_in sin{};
      // Copied out rather than read through a cast pointer, which keeps clear of alignment and
      // aliasing rules. The address is already in network order, so its bytes are taken as they
      // stand.
      std::memcpy(&sin, it->ifa_addr, sizeof sin);
      std::array<std::uint8_t, 4> bytes{};
      std::memcpy(bytes.data(), &sin.sin_addr, 4);
      entry.address = IpAddressBytes::v4(bytes);
      // Without an IPv4 mask the prefix is unknown and broadcast stays empty.
      if (it->ifa_netmask != nullptr && it->ifa_netmask->sa_family == AF_INET) {
        sockaddr_in mask{};
        std::memcpy(&mask, it->ifa_netmask, sizeof mask);
        std::array<std::uint8_t, 4> mask_bytes{};
        std::memcpy(mask_bytes.data(), &mask.sin_addr, 4);
        entry.broadcast = directed_broadcast(bytes, mask_bytes);
      }
    } else {
      sockaddr_in6 sin6{};
      std::memcpy(&sin6, it->ifa_addr, sizeof sin6);
      std::array<std::uint8_t, 16> bytes{};
      std::memcpy(bytes.data(), &sin6.sin6_addr, 16);
      if (!unpreferred_read) {
        unpreferred = unpreferred_ipv6();
        unpreferred_read = true;
      }
      // The index and bytes must both match a table row; the half-filled entry is then discarded.
      if (unpreferred.contains({entry.index, bytes})) continue;
      entry.address = IpAddressBytes::v6(bytes);
    }
    out.push_back(std::move(entry));
  }
  // The entries hold copies of the names and bytes, so nothing in the result points into the list
  // once it is freed.
  freeifaddrs(list);
  return out;
}

}  // namespace vhb::platform
