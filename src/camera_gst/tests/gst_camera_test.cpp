// The GStreamer camera behind a node, viewed through an agent's camera_start
// on loopback: videotestsrc stands in for the camera.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "agent/tests/camera_viewer_fixture.hpp"
#include "camera_gst/gst_camera.hpp"
#include "codec/base64.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::camera_gst {
namespace {

// Passes everything to the GStreamer camera and keeps what each start asked for.
class RecordingCamera final : public feature::CameraSource {
 public:
  GstCamera camera{"videotestsrc is-live=true"};
  // start() is called by the camera feature on the network thread; the test
  // reads what was asked between runs of it.
  std::mutex mutex;
  std::vector<feature::CameraParams> asked;
  bool available() const override { return camera.available(); }
  rt::Task<boost::system::result<std::unique_ptr<feature::CameraCapture>, std::string>> start(
      feature::CameraParams params) override {
    {
      std::lock_guard lock(mutex);
      asked.push_back(params);
    }
    return camera.start(params);
  }
};

// GStreamer goes once every test has ended, as a program would let it go
// after its last pipeline: its threads then end before the leak check.
class GStreamerAtExit final : public ::testing::Environment {
 public:
  void TearDown() override { shut_down_gstreamer(); }
};
[[maybe_unused]] const auto* const gstreamer_at_exit = ::testing::AddGlobalTestEnvironment(new GStreamerAtExit);

TEST(GstCameraPipeline, TheLimitsReachThePipeline) {
  const GstCamera camera("videotestsrc");
  EXPECT_EQ(camera.pipeline_for({640, 7}),
            "videotestsrc ! videoconvert ! videoscale ! video/x-raw,width=(int)[16,640],"
            "pixel-aspect-ratio=(fraction)1/1 ! videorate ! video/x-raw,framerate=(fraction)7/1 ! jpegenc ! "
            "appsink name=sink max-buffers=1 drop=true sync=false");
  EXPECT_FALSE(GstCamera("nosuchsourceelement").available());
}

class GstCameraBetweenNodes : public agent::test::CameraViewer {
 protected:
  void SetUp() override {
    if (!camera->available()) GTEST_SKIP() << "videotestsrc, jpegenc or appsink missing";
    CameraViewer::SetUp();
    if (HasFatalFailure()) return;
    use_camera(camera);
  }

  std::shared_ptr<RecordingCamera> camera = std::make_shared<RecordingCamera>();
};

TEST_F(GstCameraBetweenNodes, JpegFramesFlowUntilCameraStop) {
  const auto id = start();
  ASSERT_FALSE(id.empty());
  while (payloads_seen("camera-frame").size() < 3 && !wait_push("camera-frame").is_null()) {
  }
  const auto frames = payloads_seen("camera-frame");
  ASSERT_GE(frames.size(), 3u);
  {
    std::lock_guard lock(camera->mutex);
    EXPECT_EQ(camera->asked, (std::vector<feature::CameraParams>{{1280, 15}}));
  }
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i]["seq"], i + 1);
    EXPECT_EQ(frames[i]["width"], 320) << "videotestsrc's own size fits the limit";
    EXPECT_EQ(frames[i]["height"], 240);
  }
  auto jpeg = codec::base64_decode(frames[0]["jpeg"].get<std::string>());
  ASSERT_TRUE(jpeg);
  ASSERT_GE(jpeg->size(), 2u);
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
  if (std::system("command -v ffprobe >/dev/null 2>&1") == 0) {
    testing::TempDir dir;
    const auto path = dir.path() / "frame.jpg";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    const std::string probe =
        "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
        "-of csv=p=0 '" +
        path.string() + "' > '" + (dir.path() / "probe.txt").string() + "'";
    ASSERT_EQ(std::system(probe.c_str()), 0);
    std::ifstream in(dir.path() / "probe.txt");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "mjpeg,320,240");
  }

  EXPECT_TRUE(stop(id));
  EXPECT_EQ(wait_push("session-ended")["payload"]["reason"], "stopped");
  EXPECT_EQ(camera_events(), (std::vector<node::NodeEvent>{active(true), active(false)}))
      << "CamStop is a normal end: no refusal";
}

}  // namespace
}  // namespace vhb::camera_gst
