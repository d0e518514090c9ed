/*
 * Picks, from a list of interfaces, where beacons are sent and which of this machine's IPv4
 * addresses to offer, best first. The functions ending in `_from` work only on what they are
 * given; their namesakes read the system and pass the result on. A failed reading counts as an
 * empty list, and neither result is ever empty: the destinations then hold the limited broadcast
 * address alone, and the local addresses hold loopback alone.
 */
#include "discovery/local_addresses.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace vhb::discovery {

namespace {

// Names of virtual adapters contain one of these (lower case).
constexpr std::array<std::string_view, 27> kVirtualAdapterPatterns = {
    "vethernet", "hyper-v",   "wsl",       "virtualbox", "vbox",   "vmware",     "vmnet",    "docker",      "veth",
    "br-",       "virbr",     "tailscale", "zerotier",   "tun",    "tap",        "utun",     "bluetooth",   "loopback",
    "vpn",       "wireguard", "nordlynx",  "hamachi",    "radmin", "anyconnect", "fortinet", "forticlient", "ppp"};

// The destination whose route decides the primary address: TEST-NET-1 and the
// discard port; connecting a UDP socket sends nothing.
constexpr std::array<std::uint8_t, 4> kPrimaryProbeAddress = {192, 0, 2, 1};
constexpr std::uint16_t kPrimaryProbePort = 9;

boost::asio::ip::address_v4 to_v4(const std::array<std::uint8_t, 4>& b) { return boost::asio::ip::address_v4(b); }

bool is_local_candidate(const boost::asio::ip::address_v4& a) {
  const auto b = a.to_bytes();
  if (b[0] == 127) return false;
  return b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168) ||
         (b[0] == 169 && b[1] == 254);
}

bool is_link_local(const boost::asio::ip::address_v4& a) {
  const auto b = a.to_bytes();
  return b[0] == 169 && b[1] == 254;
}

std::vector<platform::InterfaceAddress> enumerate_or_nothing() {
  auto list = platform::enumerate_interface_addresses();
  if (!list) return {};
  return std::move(*list);
}

// Only the entries that are up, unless none is.
template <class T>
void keep_up_ones(std::vector<T>& entries) {
  if (std::any_of(entries.begin(), entries.end(), [](const T& e) { return e.up; }))
    std::erase_if(entries, [](const T& e) { return !e.up; });
}

}  // namespace

// Matches a pattern anywhere in the name, ignoring ASCII case: "vEthernet (WSL)" and "br-12ab" are
// both virtual. A short pattern such as "tun" or "tap" therefore catches every name that contains
// it.
bool is_virtual_adapter(std::string_view adapter_name) {
  std::string lowered(adapter_name);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::any_of(kVirtualAdapterPatterns.begin(), kVirtualAdapterPatterns.end(),
                     [&](std::string_view p) { return lowered.find(p) != std::string::npos; });
}

std::vector<boost::asio::ip::udp::endpoint> beacon_destinations_from(
    std::span<const platform::InterfaceAddress> interfaces, std::uint16_t port) {
  struct Kept {
    // A view into the caller's list, which must outlive `kept`; both last until this call returns.
    std::string_view adapter;
    boost::asio::ip::address_v4 broadcast;
    bool up;
  };
  std::vector<Kept> kept;
  for (const auto& i : interfaces) {
    // The family is tested first, since the 127 test on the first byte has a meaning for IPv4
    // only. An interface without a broadcast address has nothing to send to.
    if (!i.address.is_v4() || i.address.bytes[0] == 127 || !i.broadcast) continue;
    kept.push_back({i.adapter_name, to_v4(*i.broadcast), i.up});
  }
  // Runs before virtual adapters are left out, so one that is up also counts as an entry that is
  // up.
  keep_up_ones(kept);
  std::vector<boost::asio::ip::udp::endpoint> out{{boost::asio::ip::address_v4::broadcast(), port}};
  for (const auto& k : kept) {
    if (is_virtual_adapter(k.adapter) || k.broadcast.is_unspecified()) continue;
    const boost::asio::ip::udp::endpoint e(k.broadcast, port);
    // Two adapters on the same subnet share a broadcast address; without this test each cycle
    // would send the datagram there twice.
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
  }
  return out;
}

std::vector<boost::asio::ip::udp::endpoint> beacon_destinations(std::uint16_t port) {
  const auto interfaces = enumerate_or_nothing();
  return beacon_destinations_from(interfaces, port);
}

std::vector<boost::asio::ip::address_v4> local_ipv4_addresses_from(
    std::span<const platform::InterfaceAddress> interfaces, std::optional<boost::asio::ip::address_v4> primary) {
  struct Candidate {
    bool is_virtual;
    boost::asio::ip::address_v4 address;
    bool up;
    int rank = 0;
  };
  std::vector<Candidate> candidates;
  for (const auto& i : interfaces) {
    if (!i.address.is_v4()) continue;
    const auto a = to_v4(i.address.v4_bytes());
    if (!is_local_candidate(a)) continue;
    candidates.push_back({is_virtual_adapter(i.adapter_name), a, i.up});
  }
  keep_up_ones(candidates);
  for (auto& c : candidates) {
    // The order of the tests decides: the primary address ranks first even when it is link-local,
    // but on a virtual adapter it gets no preference. A link-local address on a virtual adapter
    // ranks 3, not 2.
    if (primary && c.address == *primary && !c.is_virtual) {
      c.rank = 0;
    } else if (is_link_local(c.address)) {
      c.rank = 3;
    } else if (c.is_virtual) {
      c.rank = 2;
    } else {
      c.rank = 1;
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.address.to_uint() < b.address.to_uint();
  });
  std::vector<boost::asio::ip::address_v4> out;
  // Equal addresses of one rank are neighbours after the sort, so comparing with the last one kept
  // is enough to drop such repeats.
  for (const auto& c : candidates)
    if (out.empty() || out.back() != c.address) out.push_back(c.address);
  if (out.empty()) out.push_back(boost::asio::ip::address_v4::loopback());
  return out;
}

std::vector<boost::asio::ip::address_v4> local_ipv4_addresses() {
  const auto interfaces = enumerate_or_nothing();
  // The primary address only raises the rank of a matching entry; it is not added when the list
  // lacks it.
  return local_ipv4_addresses_from(interfaces, primary_ipv4_address());
}

std::optional<boost::asio::ip::address_v4> primary_ipv4_address() {
  // Plain system calls: this runs on any thread, outside any I/O context.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // No return between here and the close below, so that the descriptor is released whichever call
  // fails.
  std::optional<boost::asio::ip::address_v4> out;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in probe{};
  probe.sin_family = AF_INET;
  probe.sin_port = htons(kPrimaryProbePort);
  std::memcpy(&probe.sin_addr, kPrimaryProbeAddress.data(), 4);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  // The order matters: connecting makes the kernel choose a route and with it the source address,
  // which getsockname then reads. Without a route the connect fails and there is no primary
  // address.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<const sockaddr*>(&probe), sizeof probe) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET) {
    std::array<std::uint8_t, 4> b{};
    // The address is in network byte order, so a plain copy puts its first octet in b[0] on any
    // host.
    std::memcpy(b.data(), &local.sin_addr, 4);
    const auto a = to_v4(b);
    if (!a.is_unspecified() && b[0] != 127) out = a;
  }
  ::close(fd);
  return out;
}

}  // namespace vhb::discovery
