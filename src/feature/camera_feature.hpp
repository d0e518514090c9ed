#pragma once
// Serving this device's camera to a paired viewer: read its start request,
// clamp what it asks for, ask the user, then send one frame per captured JPEG
// at the asked pace until the viewer stops, the capture ends or a send fails.
#include <chrono>
#include <cstdint>
#include <memory>

#include "feature/camera_params.hpp"
#include "feature/feature_call.hpp"
#include "rt/cancellation.hpp"
#include "rt/task.hpp"
#include "session/session_stream.hpp"

namespace vhb::feature {

class CameraSource;
class ConsentPrompt;

inline constexpr std::uint32_t kMinCameraWidth = 160;
inline constexpr std::uint32_t kMaxCameraWidth = 1920;
inline constexpr std::uint8_t kMaxCameraFps = 30;
// How long the user has to allow the camera before the viewer is turned away.
inline constexpr std::chrono::seconds kCameraConsentWait{60};
// How long a failed frame send waits to learn whether the viewer had stopped.
inline constexpr std::chrono::seconds kCameraStopGrace{2};

struct CameraPace {
  CameraParams params;  // width limit and frame rate the capture gets
  std::chrono::milliseconds interval;
};

// 160..1920 pixels; 0 frames a second is 1, more than 30 is 30.
CameraPace camera_pace(CameraParams asked);

// Reads envelopes until a CamStop, the end or a failure, then cancels `stop`;
// true when the viewer stopped (CamStop or the end), false on a failure.
// The serving task keeps the reader alive too: letting go of the receiving
// side before the end is written would cut the stream short for the viewer.
rt::Task<bool> watch_camera_stop(std::shared_ptr<session::SessionStreamReader> reader, rt::CancellationToken stop);

// The dispatcher's camera entry: the context's camera and consent prompt.
rt::Task<void> serve_camera(FeatureCall& call);
rt::Task<void> serve_camera_stream(FeatureCall& call, CameraSource& camera, ConsentPrompt& consent);

}  // namespace vhb::feature
