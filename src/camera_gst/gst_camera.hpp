#pragma once
// A camera provider on GStreamer: the source element (v4l2src on a machine
// with a camera) is scaled to the width limit, paced to the frame rate and
// encoded as JPEG. Only the newest encoded frame is kept; a frame the
// service has not taken yet is replaced by the next.
#include <memory>
#include <string>

#include "feature/platform_services.hpp"

namespace vhb::camera_gst {

class GstCamera final : public feature::CameraSource {
 public:
  // `source`: the pipeline's first element with its properties, for example
  // "v4l2src device=/dev/video0" or "videotestsrc is-live=true".
  explicit GstCamera(std::string source = "v4l2src");

  // GStreamer is usable and has every element the pipeline needs.
  bool available() const override;
  rt::Task<boost::system::result<std::unique_ptr<feature::CameraCapture>, std::string>> start(
      feature::CameraParams params) override;

  // The pipeline description for the given limits.
  std::string pipeline_for(feature::CameraParams params) const;

 private:
  std::string source_;
};

// Lets GStreamer go after the last pipeline has ended: its task pool's
// threads are joined and its registry freed, so nothing of it is left
// running or allocated at exit. No camera works afterwards.
void shut_down_gstreamer();

}  // namespace vhb::camera_gst
