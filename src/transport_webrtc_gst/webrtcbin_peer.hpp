#pragma once
// The WebRTC stack of the program: one GStreamer webrtcbin per peer
// connection, in a pipeline of its own, driven through its signals and
// properties; the types its development headers would give come from
// GObject introspection. GStreamer's headers stay in the .cpp.
#include <cstddef>

#include "transport_webrtc/gst_peer.hpp"

namespace vhb::transport_webrtc_gst {

// Fails with GStreamer's text when the element or the typelib is missing.
transport_webrtc::StackResult<std::shared_ptr<transport_webrtc::GstPeer>> create_webrtcbin_peer(
    const transport_webrtc::GstIceConfig& config);

// Lets GStreamer go at the end of the process, once every peer connection
// has been closed: its task pool's threads, where DTLS and SCTP ran and
// left OpenSSL's per-thread state, are joined before the exit handlers
// (OpenSSL's own clean-up among them) run. With a pipeline still up it does
// nothing, as deinitialising under it would crash. Nothing of GStreamer
// works afterwards; idempotent.
void shut_down_gstreamer();

// Peer connections whose pipeline is not yet NULL.
std::size_t open_pipelines();

}  // namespace vhb::transport_webrtc_gst
