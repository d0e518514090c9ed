/*
 * Checks how a list of network interfaces becomes the beacon's destinations and the ranked list of
 * local IPv4 addresses. Tables of invented adapters go through the functions that take the list as
 * an argument, so the results do not depend on the machine. They are compared as text, in order,
 * which makes a failure readable. The last test calls the variants that ask the system and checks
 * only what holds on any machine.
 */
#include "discovery/local_addresses.hpp"

#include <gtest/gtest.h>

namespace vhb::discovery {
namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::make_address_v4;
using boost::asio::ip::udp;

// Without a broadcast the field stays unset, as for an adapter whose prefix is not known. The
// addresses must be valid dotted text, since make_address_v4 throws on anything else.
platform::InterfaceAddress v4(std::string name, const char* address, std::optional<const char*> broadcast,
                              bool up = true) {
  platform::InterfaceAddress a;
  a.adapter_name = std::move(name);
  a.address = platform::IpAddressBytes::v4(make_address_v4(address).to_bytes());
  if (broadcast) a.broadcast = make_address_v4(*broadcast).to_bytes();
  a.up = up;
  a.multicast = true;
  return a;
}

// An IPv6 entry that is up, for cases showing that such entries add nothing to either IPv4 list.
platform::InterfaceAddress v6(std::string name) {
  platform::InterfaceAddress a;
  a.adapter_name = std::move(name);
  a.address = platform::IpAddressBytes::v6(boost::asio::ip::make_address_v6("fe80::1").to_bytes());
  a.up = true;
  return a;
}

// Keeps the order of the list, because the order of destinations is part of what is checked.
std::vector<std::string> texts(const std::vector<udp::endpoint>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.address().to_string() + ":" + std::to_string(e.port()));
  return out;
}

std::vector<std::string> texts(const std::vector<address_v4>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.to_string());
  return out;
}

TEST(IsVirtualAdapter, MatchesThePatternsAnywhereIgnoringAsciiCase) {
  struct Case {
    const char* name;
    bool is_virtual;
  };
  // The names cover a pattern at the start, as in docker, and further in, as in wg-VPN, with upper
  // and lower case mixed. The Kelvin sign becomes a plain k under full Unicode folding, so a
  // Unicode-aware comparison would wrongly take the last name for docker.
  const Case cases[] = {
      {"vEthernet (Default Switch)", true},
      {"VMware Network Adapter VMnet8", true},
      {"Bluetooth Network Connection", true},
      {"Teredo Tunneling Pseudo-Interface", true},
      {"DOCKER0", true},
      {"veth1a2b", true},
      {"br-5f3e", true},
      {"virbr0", true},
      {"tailscale0", true},
      {"wg-VPN", true},
      {"ppp0", true},
      {"Loopback Pseudo-Interface 1", true},
      {"Ethernet", false},
      {"Wi-Fi", false},
      {"eth0", false},
      {"lan0", false},
      {"wlp2s0", false},
      {"enp3s0", false},
      {"", false},
      // Only ASCII letters are folded: the Kelvin sign is not a "k".
      {"\u212Aitchen", false},
      {"DOC\u212AER", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_virtual_adapter(c.name), c.is_virtual) << c.name;
}

TEST(BeaconDestinations, LimitedBroadcastFirstThenEachUsableInterfaceOnce) {
  struct Case {
    const char* what;
    std::vector<platform::InterfaceAddress> interfaces;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no network", {}, {"255.255.255.255:47820"}},
      {"two adapters on one subnet",
       {v4("Ethernet", "192.168.1.20", "192.168.1.255"), v4("Wi-Fi", "192.168.1.30", "192.168.1.255")},
       {"255.255.255.255:47820", "192.168.1.255:47820"}},
      {"one up, one down",
       {v4("Ethernet", "192.168.1.20", "192.168.1.255"), v4("Wi-Fi", "10.0.0.5", "10.0.0.255", false)},
       {"255.255.255.255:47820", "192.168.1.255:47820"}},
      {"all down: all used",
       {v4("Ethernet", "192.168.1.20", "192.168.1.255", false), v4("Wi-Fi", "10.0.0.5", "10.0.0.255", false)},
       {"255.255.255.255:47820", "192.168.1.255:47820", "10.0.0.255:47820"}},
      {"no known prefix", {v4("Ethernet", "192.168.1.20", std::nullopt)}, {"255.255.255.255:47820"}},
      {"virtual adapters, loopback, IPv6 and zero broadcasts are left out",
       {v4("vEthernet (WSL)", "172.20.5.5", "172.20.15.255"), v4("lo", "127.0.0.1", "127.255.255.255"), v6("Ethernet"),
        v4("odd", "0.0.0.1", "0.0.0.0"), v4("eth0", "10.1.2.3", "10.1.255.255")},
       {"255.255.255.255:47820", "10.1.255.255:47820"}},
      {"a public address still gets its broadcast",
       {v4("Ethernet", "203.0.113.7", "203.0.113.255")},
       {"255.255.255.255:47820", "203.0.113.255:47820"}},
      {"a broadcast of 255.255.255.255 is not repeated",
       {v4("eth0", "10.0.0.1", "255.255.255.255")},
       {"255.255.255.255:47820"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(beacon_destinations_from(c.interfaces, 47820)), c.expected) << c.what;
}

TEST(LocalIpv4Addresses, RanksPrimaryPhysicalVirtualThenLinkLocal) {
  struct Case {
    const char* what;
    std::vector<platform::InterfaceAddress> interfaces;
    std::optional<const char*> primary;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no network", {}, std::nullopt, {"127.0.0.1"}},
      {"the primary first",
       {v4("Ethernet", "10.0.0.5", "10.0.0.255"), v4("Wi-Fi", "192.168.1.30", "192.168.1.255")},
       "192.168.1.30",
       {"192.168.1.30", "10.0.0.5"}},
      {"numeric order among equals",
       {v4("Wi-Fi", "192.168.1.9", "192.168.1.255"), v4("Ethernet", "10.0.0.5", "10.0.0.255")},
       std::nullopt,
       {"10.0.0.5", "192.168.1.9"}},
      {"a virtual primary ranks after physical addresses",
       {v4("vEthernet (WSL)", "172.20.5.5", "172.20.15.255"), v4("Ethernet", "192.168.1.9", "192.168.1.255")},
       "172.20.5.5",
       {"192.168.1.9", "172.20.5.5"}},
      {"link-local after virtual",
       {v4("Ethernet", "169.254.10.1", "169.254.255.255"), v4("docker0", "172.17.0.1", "172.17.255.255"),
        v4("Wi-Fi", "192.168.1.9", "192.168.1.255")},
       std::nullopt,
       {"192.168.1.9", "172.17.0.1", "169.254.10.1"}},
      {"a link-local primary on a physical adapter ranks first",
       {v4("Ethernet", "169.254.10.1", "169.254.255.255"), v4("Wi-Fi", "192.168.1.9", "192.168.1.255")},
       "169.254.10.1",
       {"169.254.10.1", "192.168.1.9"}},
      {"public, shared and loopback addresses are no candidates",
       {v4("Ethernet", "203.0.113.7", "203.0.113.255"), v4("cgnat", "100.64.0.1", "100.127.255.255"),
        v4("lo", "127.0.0.1", "127.255.255.255"), v4("edge", "172.32.0.1", "172.32.255.255"), v6("Ethernet")},
       "203.0.113.7",
       {"127.0.0.1"}},
      {"172.16/12 bounds",
       {v4("a", "172.16.0.1", std::nullopt), v4("b", "172.31.255.1", std::nullopt),
        v4("c", "172.15.0.1", std::nullopt)},
       std::nullopt,
       {"172.16.0.1", "172.31.255.1"}},
      {"down ones only when none is up",
       {v4("Ethernet", "10.0.0.5", "10.0.0.255", false), v4("Wi-Fi", "192.168.1.9", "192.168.1.255")},
       std::nullopt,
       {"192.168.1.9"}},
      {"duplicates once",
       {v4("Ethernet", "10.0.0.5", "10.0.0.255"), v4("Ethernet 2", "10.0.0.5", "10.0.0.255")},
       std::nullopt,
       {"10.0.0.5"}},
  };
  for (const auto& c : cases) {
    // Stays empty for the cases that have no primary address, where adapter kind and numeric order
    // alone decide.
    std::optional<address_v4> primary;
    if (c.primary) primary = make_address_v4(*c.primary);
    EXPECT_EQ(texts(local_ipv4_addresses_from(c.interfaces, primary)), c.expected) << c.what;
  }
}

// The test network namespace has loopback alone: no route, no primary
// address; the lists fall back as on a machine without network. (A machine
// with more interfaces is covered by the namespace tests.)
TEST(LocalAddresses, TheSystemCallsNeverFail) {
  // The limited broadcast needs no interface, so the list has a first entry even on a machine
  // without a network.
  const auto destinations = beacon_destinations(47820);
  ASSERT_FALSE(destinations.empty());
  EXPECT_EQ(destinations.front(), udp::endpoint(address_v4::broadcast(), 47820));
  // Never empty, because loopback stands in when no interface offers a candidate.
  const auto local = local_ipv4_addresses();
  ASSERT_FALSE(local.empty());
  for (const auto& a : local) EXPECT_NE(a.to_bytes()[0], 0) << a.to_string();
  // Having no primary address is a valid answer, as on a machine without a route; if there is one,
  // it must not be loopback.
  if (auto primary = primary_ipv4_address()) {
    EXPECT_NE(primary->to_bytes()[0], 127);
  }
}

}  // namespace
}  // namespace vhb::discovery
