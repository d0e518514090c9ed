#pragma once
// The outbound connect's policy: up to three dial attempts within one
// 30-second limit, repeating only failures marked retryable; and the form of
// a WebRTC endpoint (a room named by the device's public key in hex).
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "rt/cancellation.hpp"
#include "rt/task.hpp"
#include "transport/transport.hpp"

namespace vhb::transport_webrtc {

inline constexpr std::string_view kLogTarget = "vhb_transport_webrtc";
// Failures a fresh attempt may overcome begin with this mark.
inline constexpr std::string_view kRetryablePrefix = "webrtc: retryable: ";
inline constexpr std::chrono::seconds kConnectLimit{30};
inline constexpr int kMaxDialAttempts = 3;

using PublicKey = std::array<std::uint8_t, 32>;
using ConnectResult = transport::TransportResult<std::shared_ptr<transport::Connection>>;
using DialAttempt = std::function<rt::Task<ConnectResult>()>;

bool is_retryable(const transport::TransportError& error);
// Other("webrtc: retryable: " + detail).
transport::TransportError retryable(std::string_view detail);

using transport::rendezvous_endpoint;
// The peer's key from its endpoint's room (hex of either case); Unsupported otherwise.
transport::TransportResult<PublicKey> peer_key_of(const transport::PeerEndpoint& endpoint);

// Runs `attempt` until it succeeds, fails without the retry mark, or has
// failed three times; all of it under `cancel` and kConnectLimit.
rt::Task<ConnectResult> dial_with_retry(const rt::CancellationToken& cancel, DialAttempt attempt);

}  // namespace vhb::transport_webrtc
