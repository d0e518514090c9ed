// The pace a camera stream runs at: what the viewer asks for, clamped before
// the camera starts.
#include "feature/camera_feature.hpp"

#include <gtest/gtest.h>

namespace vhb::feature {
namespace {

TEST(CameraPace, WidthAndRateAreClampedBeforeTheCameraStarts) {
  const struct {
    feature::CameraParams asked;
    feature::CameraParams used;
    int interval_ms;
  } cases[] = {
      {{0, 0}, {160, 1}, 1000},     {{160, 200}, {160, 30}, 33},  {{161, 7}, {161, 7}, 142},
      {{1920, 30}, {1920, 30}, 33}, {{5000, 1}, {1920, 1}, 1000}, {{1280, 15}, {1280, 15}, 66},
  };
  for (const auto& c : cases) {
    const auto pace = camera_pace(c.asked);
    EXPECT_EQ(pace.params, c.used) << c.asked.max_width << " " << int(c.asked.fps);
    EXPECT_EQ(pace.interval.count(), c.interval_ms) << int(c.asked.fps);
  }
}

}  // namespace
}  // namespace vhb::feature
