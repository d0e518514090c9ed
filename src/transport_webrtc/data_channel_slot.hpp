#pragma once
// The first data channel the other side opens, handed from the stack's
// thread to the waiting task; channels after it are dropped.
#include <memory>

#include "rt/oneshot.hpp"
#include "transport_webrtc/web_rtc_stack.hpp"

namespace vhb::transport_webrtc {

// Installs the peer connection's channel handler.
rt::OneshotReceiver<std::shared_ptr<DataChannel>> first_data_channel(PeerConnection& peer);

}  // namespace vhb::transport_webrtc
