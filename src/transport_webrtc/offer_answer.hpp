#pragma once
// The two halves of one WebRTC link, apart from how their descriptions
// travel: the dialling side creates the channel and the offer and is handed
// the answer; the answering side applies an offer, hands its answer back
// and waits for the dialler's channel. The rendezvous client carries the
// descriptions between devices; tests carry them in-process.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "rendezvous/ice_servers.hpp"
#include "rt/mpsc.hpp"
#include "rt/task.hpp"
#include "transport/transport.hpp"
#include "transport_webrtc/dial_retry.hpp"
#include "transport_webrtc/web_rtc_stack.hpp"

namespace vhb::transport_webrtc {

inline constexpr std::string_view kChannelLabel = "vhb";
inline constexpr std::chrono::seconds kAnswerLimit{30};

using NewPeerConnection = std::function<rt::Task<transport::TransportResult<std::shared_ptr<PeerConnection>>>()>;
// A peer connection for the ICE servers one attempt resolved.
using NewPeerConnectionFor =
    std::function<rt::Task<transport::TransportResult<std::shared_ptr<PeerConnection>>>(rendezvous::IceServers)>;
// Sends the offer's text and gives the matching answer's text.
using ExchangeOffer = std::function<rt::Task<transport::TransportResult<std::string>>(std::string offer_sdp)>;
// Sends the answer's text once.
using SendAnswer = std::function<rt::Task<transport::TransportResult<void>>(std::string answer_sdp)>;

// One dial attempt: the peer connection is closed in the background when
// the attempt fails or is dropped, and belongs to the connection otherwise.
rt::Task<ConnectResult> dial_attempt(NewPeerConnection new_peer, ExchangeOffer exchange,
                                     transport::PeerEndpoint remote);

// Answers one offer and waits for the channel: the connection, or the error
// after the peer connection has been closed.
rt::Task<ConnectResult> answer_offer(NewPeerConnection new_peer, std::string offer_sdp, SendAnswer send,
                                     transport::PeerEndpoint remote);

// answer_offer within kAnswerLimit: a connection goes into `queue`; a failure
// or the limit gives a DEBUG event. A peer connection abandoned at the limit
// is closed too, since it would otherwise hold its stack threads on.
rt::Task<void> run_answer(NewPeerConnection new_peer, std::string offer_sdp, SendAnswer send,
                          transport::PeerEndpoint remote, rt::Sender<std::shared_ptr<transport::Connection>> queue);

}  // namespace vhb::transport_webrtc
