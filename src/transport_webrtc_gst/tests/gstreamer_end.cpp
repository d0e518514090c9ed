// The WebRTC stack's test programs end as the program does: once the last
// test is over (every peer connection closed), the pools' leftover threads
// are joined and GStreamer goes, its task pool's threads joined, before the
// exit handlers free OpenSSL's per-thread state those threads held.
#include <gtest/gtest.h>

#include "rt/worker_pool.hpp"
#include "transport_webrtc_gst/webrtcbin_peer.hpp"

namespace vhb::transport_webrtc_gst {
namespace {

class GstreamerEnd final : public ::testing::Environment {
 public:
  void TearDown() override {
    rt::join_ended_pool_threads();
    EXPECT_EQ(open_pipelines(), 0u) << "a peer connection's pipeline is still up after the last test";
    shut_down_gstreamer();
  }
};

[[maybe_unused]] ::testing::Environment* const gstreamer_end = ::testing::AddGlobalTestEnvironment(new GstreamerEnd);

}  // namespace
}  // namespace vhb::transport_webrtc_gst
