#pragma once
// The viewing side of a camera session: reads the frames the other device
// sends, offers each to the session's webcam viewers and pushes it to the
// agent's subscribers, and when the session ends for any reason tells the
// other device to stop, unregisters the session and pushes why it ended.
#include <memory>
#include <span>
#include <string>

#include "agent/pushes.hpp"
#include "agent/webcam_registry.hpp"
#include "rt/cancellation.hpp"
#include "rt/task.hpp"
#include "session/session_stream.hpp"

namespace vhb::agent {

inline constexpr std::string_view kCameraStopped = "stopped";
inline constexpr std::string_view kCameraClosed = "camera closed";
inline constexpr std::string_view kInvalidFrame = "invalid frame";

// 2 to 2,097,152 bytes starting with the JPEG start marker.
bool is_valid_camera_jpeg(std::span<const std::uint8_t> jpeg);

struct CameraRelay {
  session::SessionStream stream;
  std::string session;
  rt::CancellationToken stop;
  PushSender pushes;
  // Where each frame push goes, not the push channel: its text, its event.
  std::shared_ptr<FrameTextBoard> board;
  std::shared_ptr<FrameEventBoard> events;
  FrameSlotSender frames;
  std::shared_ptr<WebcamRegistry> registry;
};

rt::Task<void> camera_relay(CameraRelay relay);

}  // namespace vhb::agent
