#pragma once
// The UDP beacon: one IPv4 socket on the beacon port, shared by a task that
// broadcasts this node's record every 5 s and a task that hands every valid
// beacon it receives to the discovery service.
#include <boost/asio/ip/udp.hpp>
#include <boost/system/result.hpp>
#include <memory>
#include <vector>

#include "discovery/discovery.hpp"
#include "discovery/interface_watch.hpp"

namespace vhb::discovery {

inline constexpr std::uint16_t kDefaultBeaconPort = 47820;
inline constexpr rt::Duration kBeaconPeriod = std::chrono::seconds(5);
// Receive buffer: a longer datagram is not received whole and is dropped.
inline constexpr std::size_t kBeaconReceiveBuffer = 1500;

// An IPv4 UDP socket with address reuse and broadcast on, non-blocking, bound
// to 0.0.0.0:`port`; the system error otherwise (the socket is closed).
boost::system::result<boost::asio::ip::udp::socket> bind_beacon_socket(rt::Executor ex, std::uint16_t port);

// Sends `datagram` every 5 s (the first cycle at once) to `fixed_destinations`,
// or, given `interfaces`, to the beacon destinations of the interfaces it
// holds at each cycle (no cycle reads the system's interfaces itself). A
// cycle always completes; the token is looked at between cycles.
rt::Task<void> beacon_send_loop(std::vector<boost::asio::ip::udp::endpoint> fixed_destinations,
                                std::vector<std::uint8_t> datagram, rt::CancellationToken token,
                                std::shared_ptr<boost::asio::ip::udp::socket> socket, std::uint16_t port,
                                std::shared_ptr<InterfaceWatch> interfaces);

// Receives until the token fires; every datagram that decodes becomes a
// sighting with source Beacon at the sender's IP address.
rt::Task<void> beacon_receive_loop(Discovery::Weak discovery, rt::CancellationToken token,
                                   std::shared_ptr<boost::asio::ip::udp::socket> socket);

}  // namespace vhb::discovery
