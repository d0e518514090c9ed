#pragma once
// The transport's PeerConnection over a callback-driven GstPeer: each
// callback from a stack thread completes a one-shot the waiting task reads,
// and the blocking close runs on the worker pool, never on a stack thread.
#include <memory>

#include "rt/worker_pool.hpp"
#include "transport_webrtc/gst_peer.hpp"

namespace vhb::transport_webrtc {

std::shared_ptr<PeerConnection> gst_peer_connection(std::shared_ptr<GstPeer> peer, const rt::WorkerPool& pool);

}  // namespace vhb::transport_webrtc
