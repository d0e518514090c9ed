// The camera served by a node: whole exchanges between two nodes over TCP on
// loopback with a scripted camera.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "feature/camera_wire_frame.hpp"
#include "feature/camera_feature.hpp"
#include "node/tests/node_fixture.hpp"
#include "node/tests/scripted_camera.hpp"
#include "rt/clock.hpp"
#include "rt/spawn.hpp"
#include "session/feature_stream.hpp"
#include "testing/drive.hpp"

namespace vhb::node::test {

// A start request that leaves out the frame rate.
struct CamStartWithoutFps {
  std::uint32_t max_width = 640;
};
// Encodes under the name of the real request, so the serving node reads it as camera parameters
// with a field missing. It stands outside the unnamed namespace, next to its type, where
// argument-dependent lookup can find it.
constexpr auto codec_record(codec::tag<CamStartWithoutFps>) {
  return codec::record<CamStartWithoutFps>("CameraParams", codec::field("max_width", &CamStartWithoutFps::max_width));
}

namespace {

using protocol::Capability;
using protocol::MessageType;

// What the viewer saw.
struct Viewed {
  // Holds only the frames that decoded, in order of arrival.
  std::vector<feature::CamFrame> frames;
  // The last error met. It can be set together with `ended`, since a refusal is followed by the
  // end of the stream.
  std::string error;
  bool ended = false;
};

// Node a is the viewer and node b serves the camera, so grants, services and the events checked
// here belong to b.
class CameraBetweenNodes : public TwoNodes {
 protected:
  void SetUp() override {
    TwoNodes::SetUp();
    // A fatal assertion in the base set-up returns only from that function, so it has to be
    // checked before the nodes are used.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(
        testing::block_on_real(ioc, b.node->set_grant(a.info.device_id, Capability::Camera, trust::Grant::Allow)));
  }

  // Call it before view(). A test that leaves it out keeps b's default camera.
  std::shared_ptr<ScriptedCamera> scripted_camera() {
    b.node->features.services.camera = camera;
    b.node->features.services.consent_prompt = consent;
    return camera;
  }

  // Sends `start`, reads until the end; with `stop_after` frames it sends CamStop.
  template <class Start>
  Viewed view(const Start& start, std::size_t stop_after = 0) {
    auto session = testing::block_on_real(ioc, a.node->connect_for_feature(b.info.device_id, Capability::Camera));
    if (!session) {
      ADD_FAILURE() << session.error().display();
      return {};
    }
    // The session and the settings go in as parameters because a coroutine copies those into its
    // frame, whereas captures would stay in the lambda object.
    return testing::block_on_real(ioc, [](session::Session s, Start start, std::size_t stop_after) -> rt::Task<Viewed> {
      Viewed seen;
      auto stream = co_await session::open_feature_stream(s, Capability::Camera);
      if (!stream) {
        seen.error = "open: " + stream.error().display();
        co_return seen;
      }
      (void)co_await stream->send(MessageType::CamStart, start);
      // Bounds the number of messages read, so a repeating camera that missed the stop cannot keep
      // the loop going. Running out leaves `ended` false, which the tests report.
      for (int i = 0; i < 64; ++i) {
        auto next = co_await stream->recv_envelope();
        if (!next) {
          seen.error = next.error().display();
          // An error sent by the peer is noted and reading goes on, to see whether the stream then
          // ends properly. Any other error stops here with `ended` still false.
          if (next.error().kind() != session::SessionError::Kind::PeerError) co_return seen;
          continue;
        }
        // A successful read without an envelope is the end of the stream.
        if (!*next) {
          seen.ended = true;
          co_return seen;
        }
        if ((*next)->ty == MessageType::CamFrame) {
          auto f = session::decode_payload<feature::CamFrame>((*next)->p);
          if (f) seen.frames.push_back(*f);
          // The test is for equality, so the stop goes out once. With `stop_after` 3, frames 1 and
          // 2 are each answered with another CamStart and frame 3 with CamStop.
          if (stop_after != 0 && seen.frames.size() == stop_after) {
            (void)co_await stream->send_empty(MessageType::CamStop);
          } else if (stop_after != 0) {
            // Anything but CamStop is ignored by the camera side.
            (void)co_await stream->send(MessageType::CamStart, start);
          }
        }
      }
      co_return seen;
    }(*session, start, stop_after));
  }

  // b's camera and refusal events, after a little wait for late ones.
  std::vector<NodeEvent> camera_events(rt::BroadcastReceiver<NodeEvent>& events) {
    // The condition is never true, so this keeps both nodes running for the full 100 ms of real
    // time.
    testing::run_until_real(
        ioc, [] { return false; }, std::chrono::milliseconds(100));
    std::vector<NodeEvent> seen;
    for (auto& e : drain(events)) {
      if (std::holds_alternative<NodeEvent::CameraActive>(e.value) ||
          std::holds_alternative<NodeEvent::FeatureRefused>(e.value)) {
        seen.push_back(std::move(e));
      }
    }
    return seen;
  }

  NodeEvent active(bool on) const { return NodeEvent{NodeEvent::CameraActive{a.info.device_id, on}}; }
  NodeEvent refused(std::string reason) const {
    return NodeEvent{NodeEvent::FeatureRefused{a.info.device_id, "camera", std::move(reason)}};
  }

  // Shared with node b, so a test can script the camera beforehand and read its counters
  // afterwards.
  std::shared_ptr<ScriptedCamera> camera = std::make_shared<ScriptedCamera>();
  std::shared_ptr<ScriptedCameraConsent> consent = std::make_shared<ScriptedCameraConsent>();
};

TEST_F(CameraBetweenNodes, TheDefaultCameraTurnsTheViewerAwayWithoutAskingTheUser) {
  // Only the consent prompt is replaced, not the camera. The count of 0 below thus shows that the
  // refusal came before the user was asked.
  b.node->features.services.consent_prompt = consent;
  auto events = b.node->subscribe();
  const auto seen = view(feature::CameraParams{1280, 15});
  EXPECT_EQ(seen.error, "peer error NotSupported: this device has no camera");
  EXPECT_TRUE(seen.ended);
  EXPECT_TRUE(seen.frames.empty());
  EXPECT_EQ(consent->asked, 0);
  EXPECT_EQ(camera_events(events), std::vector<NodeEvent>{refused("not available on that device: no camera")});
}

TEST_F(CameraBetweenNodes, FramesAreNumberedFromOneAndAnOversizedOneIsSkipped) {
  scripted_camera();
  // Four frames: an ordinary one, one exactly at the size limit, one a byte over it and a small
  // one. The third is dropped, so the viewer gets three, numbered 1, 2 and 3.
  camera->frames = {ScriptedCamera::frame_of(100, 640, 480), ScriptedCamera::frame_of(feature::kMaxCameraFrameBytes),
                    ScriptedCamera::frame_of(feature::kMaxCameraFrameBytes + 1), ScriptedCamera::frame_of(3)};
  auto events = b.node->subscribe();
  const auto seen = view(feature::CameraParams{5000, 200});
  EXPECT_TRUE(seen.ended) << seen.error;
  ASSERT_EQ(seen.frames.size(), 3u);
  EXPECT_EQ(seen.frames[0], (feature::CamFrame{1, 640, 480, camera->frames[0].jpeg}));
  EXPECT_EQ(seen.frames[1].seq, 2u);
  EXPECT_EQ(seen.frames[1].jpeg.size(), feature::kMaxCameraFrameBytes) << "the limit itself is sent";
  EXPECT_EQ(seen.frames[2].seq, 3u) << "the skipped frame took no number";
  EXPECT_EQ(seen.frames[2].jpeg.size(), 3u);
  // The request for width 5000 at 200 frames a second reaches the camera cut down to 1920 and 30.
  EXPECT_EQ(camera->started(), (std::vector<feature::CameraParams>{{1920, 30}}));
  EXPECT_EQ(consent->asked, 1);
  EXPECT_EQ(camera->open_captures(), 0);
  EXPECT_EQ(camera_events(events), (std::vector<NodeEvent>{active(true), active(false)}));
}

TEST_F(CameraBetweenNodes, CamStopDuringThePauseEndsTheSessionAtOnce) {
  scripted_camera();
  camera->frames = {ScriptedCamera::frame_of(10)};
  // The camera keeps producing its last frame, so the session does not end for lack of frames.
  camera->repeat_last = true;
  auto events = b.node->subscribe();
  // Taken before connecting, so the 900 ms limit covers the connection, the first frame and the
  // stop. Sitting out the whole one-second pause would exceed it.
  const auto started = std::chrono::steady_clock::now();
  // One frame a second: the stop arrives in the first pause.
  const auto seen = view(feature::CameraParams{320, 0}, 1);
  EXPECT_TRUE(seen.ended) << seen.error;
  EXPECT_EQ(seen.frames.size(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  EXPECT_EQ(camera->open_captures(), 0);
  EXPECT_EQ(camera_events(events), (std::vector<NodeEvent>{active(true), active(false)}));
}

TEST_F(CameraBetweenNodes, OnlyCamStopEndsTheSession) {
  scripted_camera();
  camera->frames = {ScriptedCamera::frame_of(10)};
  camera->repeat_last = true;
  auto events = b.node->subscribe();
  const auto seen = view(feature::CameraParams{320, 30}, 3);
  EXPECT_TRUE(seen.ended) << seen.error;
  // A frame already on its way when the stop went out may still arrive.
  ASSERT_GE(seen.frames.size(), 3u) << "a second CamStart did not end it";
  // Numbers rising without a gap or a restart show that the repeated CamStart messages did not
  // begin a new run.
  for (std::size_t i = 0; i < seen.frames.size(); ++i) EXPECT_EQ(seen.frames[i].seq, i + 1);
  EXPECT_EQ(camera->started().size(), 1u);
  EXPECT_EQ(camera_events(events), (std::vector<NodeEvent>{active(true), active(false)}));
}

// Three refusals in turn: by the user, by the camera and for a malformed request. Each round
// subscribes anew, so it sees only its own events, and none may publish that the camera became
// active.
TEST_F(CameraBetweenNodes, RefusalsBeforeTheFirstFrame) {
  scripted_camera();
  {
    consent->answer = false;
    auto events = b.node->subscribe();
    const auto seen = view(feature::CameraParams{640, 10});
    EXPECT_EQ(seen.error, "peer error Rejected: declined by the user");
    EXPECT_TRUE(seen.ended);
    EXPECT_TRUE(camera->started().empty());
    EXPECT_EQ(camera_events(events), std::vector<NodeEvent>{refused("declined on the other device")});
  }
  {
    consent->answer = true;
    // The user agrees this time, so the failure comes from starting the camera. Its text reaches
    // both the viewer and b's own event.
    camera->start_error = "camera busy";
    auto events = b.node->subscribe();
    const auto seen = view(feature::CameraParams{640, 10});
    EXPECT_EQ(seen.error, "peer error Internal: camera busy");
    EXPECT_TRUE(seen.ended);
    EXPECT_EQ(camera_events(events), std::vector<NodeEvent>{refused("not available on that device: camera busy")});
  }
  {
    // The count carries over from the earlier rounds, so it is compared with its value here. No
    // change means the bad request was turned away before the prompt.
    const int asked_before = consent->asked;
    auto events = b.node->subscribe();
    const auto seen = view(CamStartWithoutFps{});
    EXPECT_TRUE(seen.frames.empty());
    EXPECT_EQ(seen.error.find("peer error"), std::string::npos) << "no Error message comes back: " << seen.error;
    EXPECT_EQ(consent->asked, asked_before);
    const auto published = camera_events(events);
    // Must be fatal, because the next line reads the first element.
    ASSERT_EQ(published.size(), 1u);
    const auto* r = std::get_if<NodeEvent::FeatureRefused>(&published[0].value);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->reason.find("fps"), std::string::npos) << r->reason;
  }
}

}  // namespace
}  // namespace vhb::node::test

namespace vhb::node::test {
namespace {

// The same two nodes under the test clock, which moves only when told.
class CameraPacing : public TwoNodes {
 protected:
  void SetUp() override {
    TwoNodes::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(testing::block_on_real(
        ioc, b.node->set_grant(a.info.device_id, protocol::Capability::Camera, trust::Grant::Allow)));
    b.node->features.services.camera = camera;
    b.node->features.services.consent_prompt = consent;
  }

  // Declared before `use_clock`, which refers to it, so that it is destroyed after it.
  rt::TestClock clock;
  rt::ScopedClock use_clock{clock};
  std::shared_ptr<ScriptedCamera> camera = std::make_shared<ScriptedCamera>();
  std::shared_ptr<ScriptedCameraConsent> consent = std::make_shared<ScriptedCameraConsent>();
};

// Counts the frames as they arrive and stops the session after `stop_after`.
rt::Task<void> count_frames(session::Session s, std::shared_ptr<std::atomic<int>> frames, int stop_after) {
  auto stream = co_await session::open_feature_stream(s, protocol::Capability::Camera);
  if (!stream) co_return;
  (void)co_await stream->send(protocol::MessageType::CamStart, feature::CameraParams{320, 7});
  for (;;) {
    auto next = co_await stream->recv_envelope();
    // Both a failed read and the end of the stream finish the task, which is how the test learns
    // that the session is over.
    if (!next || !*next) co_return;
    if ((*next)->ty != protocol::MessageType::CamFrame) continue;
    // Counts first and then compares, so the stop is sent once, right after the frame that reaches
    // `stop_after`.
    if (++*frames == stop_after) (void)co_await stream->send_empty(protocol::MessageType::CamStop);
  }
}

// At 7 frames a second the pause is 1000 / 7, cut down to 142 ms. The clock is moved to 141 ms,
// where no frame may come, and then to 142 ms, where the second one must.
TEST_F(CameraPacing, TheNextFrameWaitsForTheWholeInterval) {
  camera->frames = {ScriptedCamera::frame_of(10)};
  camera->repeat_last = true;
  auto session =
      testing::block_on_real(ioc, a.node->connect_for_feature(b.info.device_id, protocol::Capability::Camera));
  ASSERT_TRUE(session) << session.error().display();
  auto frames = std::make_shared<std::atomic<int>>(0);
  auto viewer = rt::spawn(ioc.get_executor(), count_frames(*session, frames, 3));
  // The first frame needs no pause, so it arrives while the test clock stands still.
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return *frames == 1; }));
  // Gives the nodes 100 ms of real time, enough for a frame sent too early to show up in the
  // count.
  const auto settle = [&] {
    testing::run_until_real(
        ioc, [] { return false; }, std::chrono::milliseconds(100));
  };
  settle();
  EXPECT_EQ(*frames, 1) << "time has not moved";
  clock.advance(std::chrono::milliseconds(141));
  settle();
  EXPECT_EQ(*frames, 1) << "7 frames a second pause 142 ms";
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(testing::run_until_real(ioc, [&] { return *frames == 2; }));
  // A second full pause brings frame 3, on which the viewer sends the stop. The clock does not
  // move again, so the session has to end without waiting out another pause.
  clock.advance(std::chrono::milliseconds(142));
  EXPECT_TRUE(testing::run_until_real(ioc, [&] { return viewer.is_finished(); }));
  EXPECT_EQ(*frames, 3);
}

}  // namespace
}  // namespace vhb::node::test
