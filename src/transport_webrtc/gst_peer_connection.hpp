#pragma once
// The transport's PeerConnection over a callback-driven GstPeer: each
// callback from a stack thread completes a one-shot the waiting task reads,
// and the blocking close runs on the worker pool, never on a stack thread.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "rendezvous/ice_servers.hpp"
#include "rt/worker_pool.hpp"
#include "transport_webrtc/gst_peer.hpp"
#include "transport_webrtc/offer_answer.hpp"

namespace vhb::transport_webrtc {

// How long a closing channel waits for what it still buffers to go out.
inline constexpr std::chrono::milliseconds kCloseFlushLimit{2000};
// How long messages are still read after the peer's close was reported.
inline constexpr std::chrono::milliseconds kLateMessageGrace{250};

std::shared_ptr<PeerConnection> gst_peer_connection(std::shared_ptr<GstPeer> peer, rt::WorkerPool pool);

// The addresses the ICE agent offers: every address of an interface that is
// up, loopback ones only with `include_loopback` (and then 127.0.0.1 and ::1
// even where the enumeration fails). The agent finds none of its own once
// one is given, and finds nothing on a host with loopback alone.
std::vector<std::string> local_ice_addresses(bool include_loopback);

// Peer connections made by `factory` with `config` (new_peer_connection).
NewPeerConnection gst_peer_connections(GstPeerFactory factory, GstIceConfig config, const rt::WorkerPool& pool);

// What webrtcbin takes for a TURN server: "turn://" with the user name and
// credential percent-encoded before the host ("turn:host:3478?transport=udp"
// with user "1700000000:vhb" gives "turn://1700000000%3Avhb:...@host:3478?transport=udp").
std::string gst_turn_url(const rendezvous::TurnServer& server);
// One attempt's servers as the stack takes them.
GstIceConfig gst_ice_config(const rendezvous::IceServers& servers);

// Peer connections for the transport: each first resolves its ICE servers
// (the configured STUN servers, TURN ones configured or fetched through
// `signaling` and kept in a cache of these connections' own).
NewPeerConnection resolving_gst_peer_connections(GstPeerFactory factory, rendezvous::WebRtcConfig config,
                                                 std::shared_ptr<rendezvous::Signaling> signaling, rt::WorkerPool pool);
// Peer connections made by `factory` for whatever servers each attempt resolved.
NewPeerConnectionFor gst_peer_connections_for(GstPeerFactory factory, rt::WorkerPool pool);

}  // namespace vhb::transport_webrtc
