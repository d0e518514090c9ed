#pragma once
// The confirmation that follows a pairing handshake, the same on both sides:
// ask the local user (at most 120 s), send this side's PairConfirm, then read
// the peer's (at most 120 s after sending). Nothing is stored here.
#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "identity/device_info.hpp"
#include "pairing/pairing_error.hpp"
#include "pairing/pairing_prompt.hpp"
#include "rt/task.hpp"
#include "session/session_stream.hpp"
#include "transport/peer_endpoint.hpp"

namespace vhb::pairing {

inline constexpr std::chrono::seconds kConfirmTimeout{120};

// The peer's endpoints (its first eight) when both users accepted. Declines
// are Declined "locally" (after sending the refusal, without reading) or "by
// the other device"; a late answer or record ConfirmationTimeout; a failed
// send or receive (the peer's end, an Error, another type, an unreadable
// record) the session error.
rt::Task<PairingResult<std::vector<transport::PeerEndpoint>>> pair_confirm(
    session::SessionStream& stream, const identity::DeviceInfo& peer, const std::string& sas,
    const SharedPairingPrompt& prompt, std::span<const transport::PeerEndpoint> local_endpoints);

}  // namespace vhb::pairing
