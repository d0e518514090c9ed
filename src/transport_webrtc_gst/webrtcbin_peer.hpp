#pragma once
// The WebRTC stack of the program: one GStreamer webrtcbin per peer
// connection, in a pipeline of its own, driven through its signals and
// properties; the types its development headers would give come from
// GObject introspection. GStreamer's headers stay in the .cpp.
#include "transport_webrtc/gst_peer.hpp"

namespace vhb::transport_webrtc_gst {

// Fails with GStreamer's text when the element or the typelib is missing.
transport_webrtc::StackResult<std::shared_ptr<transport_webrtc::GstPeer>> create_webrtcbin_peer(
    const transport_webrtc::GstIceConfig& config);

}  // namespace vhb::transport_webrtc_gst
