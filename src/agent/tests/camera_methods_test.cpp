// camera_start and camera_stop from an agent to a node on loopback that serves
// a scripted camera: the start request, the frame pushes and every way a
// session ends.
#include <gtest/gtest.h>

#include <regex>

#include "agent/camera_relay.hpp"
#include "agent/tests/camera_viewer_fixture.hpp"
#include "codec/base64.hpp"
#include "feature/camera_wire_frame.hpp"

namespace vhb::agent::test {
namespace {

using protocol::Capability;

// The check looks at the two start bytes and the size, not at the picture: FF D8 alone passes, a
// size equal to the limit passes, and one byte more fails.
TEST(CameraFrameCheck, OnlyJpegsWithinTheLimitPass) {
  const auto jpeg = [](std::size_t n) { return node::test::ScriptedCamera::frame_of(n).jpeg; };
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool ok;
  } cases[] = {
      {"empty", {}, false},
      {"one byte", {0xFF}, false},
      {"the marker alone", {0xFF, 0xD8}, true},
      {"other start", {0xFF, 0xD9, 0x00}, false},
      {"the limit", jpeg(feature::kMaxCameraFrameBytes), true},
      {"one byte over", jpeg(feature::kMaxCameraFrameBytes + 1), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_camera_jpeg(c.bytes), c.ok) << c.name;
}

// The camera is shared between the test and the node's slot, so a test can script its frames
// before a session and read what was asked of it afterwards.
class CameraMethods : public CameraViewer {
 protected:
  void use_scripted_camera() { use_camera(camera); }

  std::shared_ptr<node::test::ScriptedCamera> camera = std::make_shared<node::test::ScriptedCamera>();
};

TEST_F(CameraMethods, FramesArePushedAsTheyCameUntilTheCameraCloses) {
  use_scripted_camera();
  // The middle frame is one byte over the limit and is dropped. The two others are pushed as seq 1
  // and 2, so a dropped frame leaves no gap in the numbers.
  camera->frames = {node::test::ScriptedCamera::frame_of(5, 640, 360),
                    node::test::ScriptedCamera::frame_of(feature::kMaxCameraFrameBytes + 1),
                    node::test::ScriptedCamera::frame_of(4)};
  const auto id = start();
  EXPECT_TRUE(std::regex_match(id, std::regex("cam-[0-9a-f]{16}"))) << id;
  const auto ended = wait_push("session-ended");
  EXPECT_EQ(ended["payload"], (nlohmann::json{{"session", id}, {"reason", "camera closed"}}));
  EXPECT_EQ(camera->started(), (std::vector<feature::CameraParams>{{1280, 15}})) << "the defaults are asked";
  const auto frames = payloads_seen("camera-frame");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].dump(), nlohmann::json({{"session", id},
                                              {"seq", 1},
                                              {"width", 640},
                                              {"height", 360},
                                              {"jpeg", codec::base64_encode(camera->frames[0].jpeg)}})
                                  .dump());
  EXPECT_EQ(frames[1]["seq"], 2);
  // camera_events() also collects refusals, so this exact list rules one out as well.
  EXPECT_EQ(camera_events(), (std::vector<node::NodeEvent>{active(true), active(false)}));
  EXPECT_FALSE(viewer.agent->webcam->is_registered(id));
  // Stopping a session that has already ended still answers true, so a late camera_stop is no
  // error for the client.
  EXPECT_TRUE(stop(id));
}

TEST_F(CameraMethods, CameraStopEndsTheSessionAndTheCameraSide) {
  use_scripted_camera();
  camera->frames = {node::test::ScriptedCamera::frame_of(8)};
  // Keeps frames coming, so the session lasts until camera_stop instead of ending with the script.
  camera->repeat_last = true;
  // Asking for 0 and 0 opens the camera at 160 and 1, as checked below; leaving the params out
  // gives 1280 and 15.
  const auto id = start({{"max_width", 0}, {"fps", 0}});
  (void)wait_push("camera-frame");
  EXPECT_TRUE(viewer.agent->webcam->is_registered(id));
  // The URL is available while the session is registered; the same request after the stop has to
  // fail.
  const auto url = call({{"method", "camera_webcam_url"}, {"params", {{"session", id}}}});
  ASSERT_TRUE(url) << url.error();
  EXPECT_TRUE(
      std::regex_match(url->get<std::string>(), std::regex("http://127\\.0\\.0\\.1:[0-9]+/cam/[0-9a-f]{32}\\.mjpg")))
      << *url;
  EXPECT_TRUE(stop(id));
  const auto ended = wait_push("session-ended");
  EXPECT_EQ(ended["payload"]["reason"], "stopped");
  const auto gone = call({{"method", "camera_webcam_url"}, {"params", {{"session", id}}}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "no such camera session") << "the table entry is gone with the relay's registration";
  EXPECT_EQ(camera->started(), (std::vector<feature::CameraParams>{{160, 1}})) << "zeros go out unchanged";
  EXPECT_EQ(camera_events(), (std::vector<node::NodeEvent>{active(true), active(false)}))
      << "CamStop is a normal end: no refusal";
  EXPECT_EQ(camera->open_captures(), 0);
  EXPECT_TRUE(stop(id));
  // An id that was never given out is answered like one that has ended.
  EXPECT_TRUE(stop("cam-0000000000000000"));
}

TEST_F(CameraMethods, RefusalsOfTheOtherDeviceEndTheSession) {
  {
    // No camera has been put in the slot yet. The start still returns an id, and the refusal
    // arrives later as the session's end.
    const auto id = start();
    const auto ended = wait_push("session-ended");
    EXPECT_EQ(ended["payload"],
              (nlohmann::json{{"session", id}, {"reason", "not available on that device: this device has no camera"}}));
  }
  use_scripted_camera();
  consent->answer = false;
  {
    // Forgets the first session's pushes, so the check for camera frames below covers the declined
    // session.
    seen.clear();
    const auto id = start();
    const auto ended = wait_push("session-ended");
    EXPECT_EQ(ended["payload"], (nlohmann::json{{"session", id}, {"reason", "declined on the other device"}}));
  }
  EXPECT_TRUE(payloads_seen("camera-frame").empty());
}

TEST_F(CameraMethods, StartRequestsAreCheckedBeforeAnythingIsConnected) {
  // The params may be left out as a whole, but not in part: max_width without fps already fails
  // when the request is read, before any dispatch.
  auto missing = read_request(
      {{"method", "camera_start"},
       {"params",
        {{"device", identity::encode_device_id(camera_node.info.device_id)}, {"params", {{"max_width", 640}}}}}},
      Entry::desktop);
  EXPECT_FALSE(missing);
  // This request reads well and fails in dispatch, as no device goes by that name. No session
  // entry may be left behind.
  auto unknown = call({{"method", "camera_start"}, {"params", {{"device", "nobody"}}}});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(viewer.agent->camera_sessions.empty());
}

TEST_F(CameraMethods, StoppingTheAgentStopsItsSessions) {
  use_scripted_camera();
  camera->frames = {node::test::ScriptedCamera::frame_of(8)};
  camera->repeat_last = true;
  const auto id = start({{"max_width", 320}, {"fps", 30}});
  (void)wait_push("camera-frame");
  // Raises the stop signal alone. The node stays up and the push channel open, so the session's
  // end can still be waited for; TearDown does the rest of the stop.
  viewer.agent->stop.cancel();
  const auto ended = wait_push("session-ended");
  EXPECT_EQ(ended["payload"], (nlohmann::json{{"session", id}, {"reason", "stopped"}}));
}

}  // namespace
}  // namespace vhb::agent::test
