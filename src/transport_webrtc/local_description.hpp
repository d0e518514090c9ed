#pragma once
// The local offer or answer with its gathered candidates: signalling carries
// one complete description each way and no candidates on their own.
#include <chrono>
#include <memory>

#include "rt/task.hpp"
#include "transport/transport_error.hpp"
#include "transport_webrtc/web_rtc_stack.hpp"

namespace vhb::transport_webrtc {

// Longest wait for gathering; then the candidates found so far go.
inline constexpr std::chrono::seconds kGatheringLimit{10};

// Sets `description` as the local one, waits for gathering (at most 10 s)
// and gives the local description the stack then holds.
rt::Task<transport::TransportResult<SessionDescription>> gather_local_description(PeerConnection& peer,
                                                                                  SessionDescription description);

}  // namespace vhb::transport_webrtc
