#pragma once
// What the link tests share: endpoints and one stream each way.
#include <cstdint>
#include <utility>

#include "transport/transport.hpp"

namespace vhb::transport_webrtc {

// The rendezvous endpoint of a device whose public key is 32 times `key_byte`.
transport::PeerEndpoint endpoint_of(std::uint8_t key_byte);

// Each side opens a stream, writes `bytes` patterned bytes and reads the
// other's; failures are reported to GoogleTest. Gives the ids of the
// streams opened by the dialler and by the answerer.
rt::Task<std::pair<std::uint64_t, std::uint64_t>> exchange_both_ways(transport::Connection& dialler,
                                                                     transport::Connection& answerer,
                                                                     std::size_t bytes);

}  // namespace vhb::transport_webrtc
