#pragma once
// Which of the configured STUN servers answers, asked before a peer
// connection is made. webrtcbin takes one STUN server and, for a name that
// does not resolve, never finishes gathering (the attempt then waits out the
// whole gathering limit); for a server that stays silent it waits about 2 s.
// Every configured server is asked at once, and the stack gets the first
// that answers, as an address, or none.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "rt/task.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::transport_webrtc {

// How long the servers have to answer, their names' resolution included.
inline constexpr std::chrono::milliseconds kStunProbeLimit{400};
// When a request goes out again while no answer has come.
inline constexpr std::chrono::milliseconds kStunProbeResend[] = {std::chrono::milliseconds(100),
                                                                 std::chrono::milliseconds(250)};

// "stun:host:port" (also "stun://host:port", "[v6]" hosts, the port 3478
// when none is given) as host and port; none for anything else.
struct StunServer {
  std::string host;
  std::uint16_t port = 3478;
  bool operator==(const StunServer&) const = default;
};
std::optional<StunServer> parse_stun_url(std::string_view url);

// The first of `urls` whose server answers a Binding request (the classic
// form, the one the stack sends) within kStunProbeLimit, as
// "stun:address:port"; none when none answers in time. Names resolve on
// `pool`. Never fails.
rt::Task<std::optional<std::string>> first_answering_stun(std::vector<std::string> urls, rt::WorkerPool pool);

}  // namespace vhb::transport_webrtc
